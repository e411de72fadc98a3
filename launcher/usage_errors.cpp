#include "launcher/usage_errors.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/setting_options.h"
#include "pc/quoted.h"

namespace launcher {
namespace {

template <typename Kind>
bool is(const CLI::Error& error) {
  return dynamic_cast<const Kind*>(&error) != nullptr;
}

// The chain of commands typed: the app, then each subcommand chosen within the one before.
std::vector<const CLI::App*> chosen_commands(const CLI::App& app) {
  std::vector<const CLI::App*> chain{&app};
  for (;;) {
    const std::vector<CLI::App*> chosen = chain.back()->get_subcommands();
    if (chosen.empty()) return chain;
    chain.push_back(chosen.front());
  }
}

std::string help_page(const std::vector<const CLI::App*>& chain) {
  std::string words;
  for (const CLI::App* command : chain) words += command->get_name() + " ";
  return "see " + words + "--help";
}

// "a, b or c".
std::string listed(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  return text;
}

std::vector<std::string> command_names(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::App* sub : command.get_subcommands([](const CLI::App*) { return true; }))
    if (!sub->get_group().empty()) names.push_back(sub->get_name());
  return names;
}

std::vector<std::string> option_names(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options())
    if (option->nonpositional()) names.push_back(option->get_name());
  return names;
}

// What an option's value may be, as its validator states it: "use vga, ega or cga" for a choice,
// "use 1..86400" for a range; "" when its type says nothing more.
std::string accepted_value(const CLI::Option& option) {
  if (const std::vector<std::string> words = option_choices(option); !words.empty())
    return "use " + listed(words);
  const std::string type = option.get_type_name();
  const std::size_t colon = type.find(':');
  if (colon != std::string::npos) return "use " + type.substr(colon + 1);
  // Its help line, without a parenthesis of its own at the end, which the help page will give.
  std::string description = option.get_description();
  if (const std::size_t paren = description.rfind(" (");
      paren != std::string::npos && description.ends_with(")"))
    description.erase(paren);
  if (!description.empty())
    description[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(description[0])));
  return description;
}

// The option or argument an error's text names before its first ':' or " is required".
std::string named_in(std::string_view text, std::string_view end) {
  const std::size_t at = text.find(end);
  return std::string(text.substr(0, at == std::string_view::npos ? 0 : at));
}

// Everything typed that no command took, in the order typed.
std::vector<std::string> left_over(const std::vector<const CLI::App*>& chain) {
  std::vector<std::string> words;
  for (const CLI::App* command : chain)
    for (const std::string& word : command->remaining()) words.push_back(word);
  return words;
}

std::string refusal(const CLI::App& app, const CLI::Error& error) {
  const std::vector<const CLI::App*> chain = chosen_commands(app);
  const CLI::App& last = *chain.back();
  const std::string text = error.what();
  const std::vector<std::string> extras = left_over(chain);

  // A command was needed: name what was typed instead.
  if (is<CLI::RequiredError>(error) && last.get_require_subcommand_min() > 0 &&
      last.get_subcommands().empty()) {
    const std::string commands = "use " + listed(command_names(last));
    if (extras.empty()) return "a command is needed: " + commands;
    const std::string& word = extras.front();
    return std::string(word.starts_with("-") ? "unknown option " : "unknown command ") +
           pc::quoted(word) + ": " + commands;
  }
  if (is<CLI::ExtrasError>(error) && !extras.empty()) {
    if (extras.front().starts_with("-"))
      return "unknown option " + pc::quoted(extras.front()) + ": use " + listed(option_names(last));
    std::string words;
    for (const std::string& word : extras) words += (words.empty() ? "" : " ") + pc::escaped(word);
    return std::string(extras.size() == 1 ? "this argument was" : "these arguments were") +
           " not expected: " + words;
  }
  if (is<CLI::RequiredError>(error)) {
    const std::string missing = named_in(text, " is required");
    if (const CLI::Option* option = last.get_option_no_throw(missing))
      return missing + " is missing: " + accepted_value(*option);
  }
  if (is<CLI::ArgumentMismatch>(error)) {
    const std::string option_name = named_in(text, ":");
    if (const CLI::Option* option = last.get_option_no_throw(option_name)) {
      const std::string accepted = accepted_value(*option);
      return option_name + " needs a value" + (accepted.empty() ? "" : ": " + accepted);
    }
  }
  // A validator's own words ("--speed: \"fast\" is not accepted: use ..."), said as the
  // launcher says a bad value.
  if (is<CLI::ValidationError>(error) || is<CLI::ConversionError>(error)) {
    const std::string option_name = named_in(text, ": ");
    if (!option_name.empty()) return option_name + " " + text.substr(option_name.size() + 2);
  }
  return text;
}

}  // namespace

std::string usage_refusal(const CLI::App& app, const CLI::Error& error) {
  std::string line = refusal(app, error) + " (" + help_page(chosen_commands(app)) + ")";
  // One line whatever the library put in it; what was typed is escaped where it is repeated.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return pc::escaped(line);
}

void speak_like_the_launcher(CLI::App& app) {
  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    return failed->get_name() + ": " + usage_refusal(*failed, error) + "\n";
  });
}

}  // namespace launcher
