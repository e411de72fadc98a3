# The compiler warnings of the project's own code, stated once for the native build, the web
# page's and the Windows one: sweeps_warning_flags(VARIABLE AS_ERRORS) puts them in VARIABLE, with
# -Werror when AS_ERRORS is true.
function(sweeps_warning_flags variable as_errors)
  set(flags -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  if(as_errors)
    list(APPEND flags -Werror)
  endif()
  set(${variable} ${flags} PARENT_SCOPE)
endfunction()
