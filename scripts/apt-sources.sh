# The machine's own configured Debian sources, read where apt reads them: sources.list and
# sources.list.d/*.list in the one-line form, sources.list.d/*.sources in the deb822 form.
# Sourced by the scripts that fetch from Debian (the fresh system, the Windows libraries'
# sources), so that no mirror is ever named in the project: each uses what this machine uses.
#
# apt_source_entries [APT_ETC]: one line "URI SUITE COMPONENT..." for each enabled binary (deb)
# source, in the order apt reads them. APT_ETC is /etc/apt by default.
apt_source_entries() {
  local etc="${1:-/etc/apt}" file
  local files=()
  [ -f "$etc/sources.list" ] && files+=("$etc/sources.list")
  # The folder's files in the order of their names, whatever their form, as apt reads them.
  for file in "$etc"/sources.list.d/*; do
    case "$file" in
      *.list | *.sources) [ -f "$file" ] && files+=("$file") ;;
    esac
  done
  [ "${#files[@]}" -gt 0 ] || return 0
  awk '
    # deb822 form: stanzas of Field: value, ended by a blank line; each URI with each suite.
    function flush(   u, s, nu, ns, uris, suites) {
      if (types ~ /(^| )deb( |$)/ && enabled != "no" && uri != "" && suite != "") {
        nu = split(uri, uris, " "); ns = split(suite, suites, " ")
        for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++) print uris[u] " " suites[s] " " comps
      }
      types = uri = suite = comps = enabled = ""
    }
    # A stanza ends with its file too.
    FNR == 1 { flush() }
    # One-line form: deb [options] URI SUITE COMPONENT...
    FILENAME ~ /\.list$/ {
      sub(/#.*/, "")
      if ($1 != "deb") next
      i = 2
      if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
      line = $i " " $(i + 1)
      for (j = i + 2; j <= NF; j++) line = line " " $j
      print line
      next
    }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[ \t]*#/) next
      if ($0 ~ /^[ \t]*$/) { flush(); next }
      field = tolower($1); sub(/:$/, "", field)
      value = $0; sub(/^[^:]*:[ \t]*/, "", value); gsub(/[ \t]+/, " ", value)
      if (field == "types") types = value
      else if (field == "uris") uri = value
      else if (field == "suites") suite = value
      else if (field == "components") comps = value
      else if (field == "enabled") enabled = tolower(value)
    }
    END { flush() }
  ' "${files[@]}"
}
