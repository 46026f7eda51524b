#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace stsketch {

// One option of a subcommand: `--name value` or `--name=value`. A flag (a
// boolean option) is also given as `--name` alone, which means 1; `--name 1`
// and `--name 0` keep working.
struct OptionDef {
  const char* name;           // without the leading dashes
  std::string default_value;  // "" for none (the option is then required)
  const char* help;
  bool flag = false;  // a boolean: "1" or "0"
};

// The text of a default value as the help shows it and the parser reads it:
// integers in decimal, floating-point values with every digit of their exact
// value (10000, 6048.6533203125), flags as 1 or 0.
std::string default_text(const char* value);
std::string default_text(int value);
std::string default_text(double value);  // a float is shown exactly too
std::string default_text(bool value);

// --seed, the same for every subcommand and for `stsketch job N`: read with
// Options::seed.
inline const OptionDef kSeedOption = {"seed", "clock",
                                      "seed of the random source (an unsigned integer, or clock)"};

// The options of one subcommand, parsed from its arguments. Values are
// checked when they are read; the first problem is kept in error(). Every
// command also takes --json FILE, for the record of its run (run_record.h).
class Options {
 public:
  Options(const char* command, const char* summary, std::vector<OptionDef> defs);

  // Parses argv[first ...]. Returns false on a usage error (see error()) and
  // when --help was given (see help_requested()).
  bool parse(int argc, char** argv, int first);

  bool help_requested() const { return help_requested_; }
  const char* command() const { return command_; }
  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }

  // The help text: the usage line, the summary and every option with its
  // default and meaning.
  std::string help() const;

  // Text printed after the options in the help (e.g. the layouts a value
  // stands for).
  void set_notes(std::string notes) { notes_ = std::move(notes); }

  // Every option's name and value (given or default), in the order defined.
  std::vector<std::pair<std::string, std::string>> values() const;

  // Whether the user gave the option (rather than taking its default).
  bool given(const char* name) const;

  std::string text(const char* name) const;
  int integer(const char* name);
  float real(const char* name);
  double real64(const char* name);
  bool boolean(const char* name);        // "1" or "0"
  std::uint32_t seed(const char* name);  // an unsigned 32-bit integer; "clock" for the time

  // Records `message` as a usage error unless `condition` holds.
  void require(bool condition, const std::string& message);

  // The words that follow the options, for a command that takes them
  // (split_words).
  const std::vector<std::string>& words() const { return words_; }
  void set_words(std::vector<std::string> words) { words_ = std::move(words); }

 private:
  const OptionDef* find(const std::string& name) const;
  const std::string& value(const char* name) const;
  void fail(const std::string& message);

  const char* command_;
  const char* summary_;
  std::vector<OptionDef> defs_;
  std::vector<std::string> values_;  // parallel to defs_
  std::vector<bool> given_;
  std::string notes_;
  std::vector<std::string> words_;
  bool help_requested_ = false;
  std::string error_;
};

// For a command whose words follow its options: moves argv[first ...] from
// the first word that is neither an option nor an option's value into *words,
// and returns where the options end (the argc to parse).
int split_words(int argc, char** argv, int first, std::vector<std::string>* words);

}  // namespace stsketch
