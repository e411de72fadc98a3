# The Windows packages, made by the target sweeps_windows_packages (scripts/windows): the NSIS
# installer (windows/installer.nsi.in) and a zip of the same files for those who install by hand.
# Both land in package/ of the build folder.
find_program(MAKENSIS makensis REQUIRED)
find_program(ZIP zip REQUIRED)
set(package_dir ${CMAKE_BINARY_DIR}/package)
set(INSTALLER ${package_dir}/sweeps-${PROJECT_VERSION}-windows-setup.exe)
set(zip ${package_dir}/sweeps-${PROJECT_VERSION}-windows.zip)
set(BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(SWEEPS_VERSION ${PROJECT_VERSION})

# The text files, as Windows users read them (plain text, lines ending in CR LF): the README
# written for them (windows/README.txt.in, its list of screen savers from the catalogue), the
# Windows notes (docs/windows.md) as WINDOWS.txt and the licence.
set(text_dir ${CMAKE_BINARY_DIR}/text)
set(SAVER_LIST "")
foreach(name IN LISTS SWEEPS_PROGRAMS)
  string(APPEND SAVER_LIST "${SWEEPS_ENTRY_${name}_LABEL}\n    ${SWEEPS_ENTRY_${name}_SUMMARY}\n")
endforeach()
string(STRIP "${SAVER_LIST}" SAVER_LIST)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/README.txt.in ${text_dir}/README.lf @ONLY)
set(LICENSE ${ROOT}/LICENSE)
if(NOT EXISTS ${LICENSE})
  set(LICENSE ${ROOT}/packaging/copyright)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ROOT}/docs/windows.md ${LICENSE})
foreach(text IN ITEMS "${text_dir}/README.lf|README" "${ROOT}/docs/windows.md|WINDOWS"
                      "${LICENSE}|LICENSE")
  string(REPLACE "|" ";" text "${text}")
  list(GET text 0 from)
  list(GET text 1 name)
  file(READ ${from} content)
  file(CONFIGURE OUTPUT ${text_dir}/${name}.txt CONTENT "${content}" @ONLY NEWLINE_STYLE CRLF)
endforeach()
set(README ${text_dir}/README.txt)
set(WINDOWS_NOTES ${text_dir}/WINDOWS.txt)
set(LICENSE ${text_dir}/LICENSE.txt)
set(INSTALL_SAVERS)
set(REMOVE_SAVERS)
set(saver_files)
foreach(name IN LISTS SWEEPS_PROGRAMS)
  string(APPEND INSTALL_SAVERS "  File \"${BIN_DIR}/${name}.scr\"\n")
  string(APPEND REMOVE_SAVERS "  Delete \"$SYSDIR\\${name}.scr\"\n")
  list(APPEND saver_files ${BIN_DIR}/${name}.scr)
  list(APPEND packaged_files $<TARGET_FILE:${name}>)
endforeach()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/installer.nsi.in ${CMAKE_BINARY_DIR}/installer.nsi
               @ONLY)

# The zip holds the files flat, with the README, the Windows notes and licence as text files.
# Two builds of one commit give the same zip: the files in a fixed order, each dated
# SOURCE_DATE_EPOCH (the commit's time, which scripts/windows sets) read as UTC, and no extra
# fields.
set(zip_dir ${CMAKE_BINARY_DIR}/zip/sweeps-${PROJECT_VERSION}-windows)
set(zip_entries)
foreach(file IN LISTS saver_files ITEMS ${BIN_DIR}/vmode_tool.exe ${BIN_DIR}/sweeps.exe ${README}
                                        ${WINDOWS_NOTES} ${LICENSE})
  get_filename_component(entry ${file} NAME)
  list(APPEND zip_entries sweeps-${PROJECT_VERSION}-windows/${entry})
endforeach()
list(SORT zip_entries)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(zip_date $ENV{SOURCE_DATE_EPOCH})
else()
  set(zip_date 315532800) # 1980-01-01, the earliest date a zip holds
endif()
add_custom_command(OUTPUT ${INSTALLER} ${zip}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${package_dir} ${zip_dir}
  COMMAND ${MAKENSIS} -V2 -NOCD ${CMAKE_BINARY_DIR}/installer.nsi
  COMMAND ${CMAKE_COMMAND} -E copy ${saver_files} ${BIN_DIR}/vmode_tool.exe ${BIN_DIR}/sweeps.exe
          ${zip_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${README} ${WINDOWS_NOTES} ${LICENSE} ${zip_dir}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip touch -d @${zip_date} ${zip_entries}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip
          ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -X -q ${zip} ${zip_entries}
  DEPENDS ${packaged_files} $<TARGET_FILE:vmode_tool> $<TARGET_FILE:sweeps>
          ${CMAKE_BINARY_DIR}/installer.nsi ${README} ${WINDOWS_NOTES} ${LICENSE}
  VERBATIM)
add_custom_target(sweeps_windows_packages DEPENDS ${INSTALLER} ${zip})
