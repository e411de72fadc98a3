// Fuzzes the editor of ~/.xscreensaver's programs lists: whatever the file holds, install and
// remove either refuse it in one line or give a file in which every entry that is not a sweeps
// hack reads exactly as before, in the same order; after install the last list holds each of
// the twelve once, running the hacks of the folder installed, and no other list holds any;
// after remove no list holds one; and either edit done twice changes nothing more.
//
// Input: the file's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/xscreensaver_file.h"

namespace {

constexpr std::string_view hacks_folder = "/usr/libexec/sweeps/hacks";
const std::vector<std::string> our_folders{std::string(hacks_folder)};
constexpr std::size_t program_count = 12;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n--- file (%zu bytes) ---\n%.*s\n", what, text.size(),
               static_cast<int>(text.size()), text.data());
  std::abort();
}

// The entries of every list that are not sweeps hacks, in file order.
std::vector<std::string> other_entries(std::string_view text) {
  std::vector<std::string> entries;
  for (const auto& list : launcher::programs_lists(text, our_folders))
    for (const launcher::ProgramsEntry& entry : list)
      if (!entry.sweeps) entries.push_back(entry.text);
  return entries;
}

void check_refusal(const launcher::ProgramsEdit& edit, std::string_view text) {
  if (edit.refusal.find('\n') != std::string::npos) fail("a refusal of more than one line", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> others = other_entries(text);

  const launcher::ProgramsEdit installed =
      launcher::with_sweeps_entries(text, hacks_folder, our_folders);
  check_refusal(installed, text);
  if (!installed.refusal.empty()) {
    const launcher::ProgramsEdit removed = launcher::without_sweeps_entries(text, our_folders);
    if (removed.refusal.empty()) fail("install refused a file that remove edits", text);
    return 0;
  }
  if (other_entries(installed.text) != others) fail("install changed another entry", text);
  const auto lists = launcher::programs_lists(installed.text, our_folders);
  if (lists.empty()) fail("install left no list", text);
  for (std::size_t l = 0; l + 1 < lists.size(); ++l)
    for (const launcher::ProgramsEntry& entry : lists[l])
      if (entry.sweeps)
        fail("install left a sweeps entry in a list xscreensaver does not read", text);
  std::set<std::string> listed;
  for (const launcher::ProgramsEntry& entry : lists.back()) {
    if (!entry.sweeps) continue;
    if (!entry.command.starts_with(std::string(hacks_folder) + "/"))
      fail("install left another folder's hack", text);
    if (!listed.insert(entry.command).second) fail("install listed a hack twice", text);
  }
  if (listed.size() != program_count) fail("install did not list the twelve", text);
  if (launcher::with_sweeps_entries(installed.text, hacks_folder, our_folders).text !=
      installed.text)
    fail("install twice changed the file again", text);

  const launcher::ProgramsEdit removed =
      launcher::without_sweeps_entries(installed.text, our_folders);
  check_refusal(removed, text);
  if (!removed.refusal.empty()) fail("remove refused what install wrote", text);
  if (other_entries(removed.text) != others) fail("remove changed another entry", text);
  for (const auto& list : launcher::programs_lists(removed.text, our_folders))
    for (const launcher::ProgramsEntry& entry : list)
      if (entry.sweeps) fail("remove left a sweeps entry", text);
  if (launcher::without_sweeps_entries(removed.text, our_folders).text != removed.text)
    fail("remove twice changed the file again", text);
  return 0;
}
