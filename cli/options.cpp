/*
 * Turns a subcommand's argument list into named text values and converts them to numbers, flags or
 * seeds on request. The constructor fills every value with its default, parse overwrites those
 * given and checks that required ones are present, and the typed readers convert the text only
 * when called. All problems go through fail, which keeps the first. A reader that fails still
 * returns something, so a caller reads all its options and then tests ok() before using any
 * result.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

namespace stsketch {

std::string default_text(const char* value) { return value; }

std::string default_text(int value) { return std::to_string(value); }

std::string default_text(double value) {
  // 20 significant digits hold the exact decimal value of the defaults, whose
  // binary fractions are short; %g drops the trailing zeros.
  char text[64];
  std::snprintf(text, sizeof text, "%.20g", value);
  return text;
}

std::string default_text(bool value) { return value ? "1" : "0"; }

// defs_ is declared before values_ and given_, so it already holds the moved definitions when
// their sizes are taken.
Options::Options(const char* command, const char* summary, std::vector<OptionDef> defs)
    : command_(command),
      summary_(summary),
      defs_(std::move(defs)),
      values_(defs_.size()),
      given_(defs_.size(), false) {
  defs_.push_back({"json", "-",
                   "write the run's record (parameters, files with SHA-256, times) as JSON to this "
                   "file (-: none)"});
  // The json entry made defs_ one longer; the three vectors must stay the same length because one
  // index serves them all.
  values_.resize(defs_.size());
  given_.resize(defs_.size(), false);
  for (std::size_t i = 0; i < defs_.size(); ++i) values_[i] = defs_[i].default_value;
}

std::vector<std::pair<std::string, std::string>> Options::values() const {
  std::vector<std::pair<std::string, std::string>> all;
  for (std::size_t i = 0; i < defs_.size(); ++i) all.emplace_back(defs_[i].name, values_[i]);
  return all;
}

// The pointer leads into defs_, and callers subtract defs_.data() from it to get the index into
// values_ and given_. An unknown name gives nullptr.
const OptionDef* Options::find(const std::string& name) const {
  for (const OptionDef& def : defs_) {
    if (name == def.name) return &def;
  }
  return nullptr;
}

// Later messages are dropped, so the user sees the earliest problem, prefixed with the command's
// name.
void Options::fail(const std::string& message) {
  if (error_.empty()) error_ = std::string(command_) + ": " + message;
}

// Goes from left to right and stops at the first problem. An option given twice keeps its last
// value.
bool Options::parse(int argc, char** argv, int first) {
  for (int i = first; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      help_requested_ = true;
      return false;
    }
    // The length test also turns away a bare "--", which names no option.
    if (arg.size() < 3 || arg.substr(0, 2) != "--") {
      fail("unexpected argument '" + std::string(arg) + "'");
      return false;
    }
    std::string name(arg.substr(2));
    std::string value;
    // Splits at the first '=', so the value may contain more of them: --out=a=b sets out to "a=b".
    const std::size_t equals = name.find('=');
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    const OptionDef* def = find(name);
    if (def == nullptr) {
      fail("unknown option --" + name);
      return false;
    }
    if (equals != std::string::npos) {
      // the value is given after '='
    } else if (def->flag) {
      // A flag alone (last, or before the next option) means 1; a word after
      // it is its value.
      const bool valued = i + 1 < argc && std::string_view(argv[i + 1]).substr(0, 2) != "--";
      value = valued ? argv[++i] : "1";
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like, which lets a negative number such as -5
      // be a value.
      value = argv[++i];
    } else {
      fail("option --" + name + " needs a value");
      return false;
    }
    const std::size_t index = def - defs_.data();
    values_[index] = value;
    given_[index] = true;
  }
  for (std::size_t i = 0; i < defs_.size(); ++i) {
    // An empty default marks a required option. Testing given_ too lets an explicit empty value,
    // as in --name=, pass.
    if (values_[i].empty() && !given_[i]) {
      fail(std::string("option --") + defs_[i].name + " is required");
      return false;
    }
  }
  return true;
}

std::string Options::help() const {
  std::string text =
      std::string("usage: stsketch ") + command_ + " [options]\n\n" + summary_ + "\n\noptions:\n";
  // The texts start in one column, after the longest option.
  std::size_t width = 14;
  for (const OptionDef& def : defs_) {
    // The 6 is the length of "[=0|1]", which is appended to a flag's name below.
    width = std::max(width, std::strlen(def.name) + (def.flag ? 6 : 0));
  }
  for (const OptionDef& def : defs_) {
    std::string shown = def.flag ? std::string(def.name) + "[=0|1]" : def.name;
    shown.resize(std::max(width, shown.size()), ' ');
    text += "  --" + shown + " " + def.help;
    if (!def.default_value.empty()) {
      text += std::string(" (default: ") + def.default_value + ")";
    } else {
      text += " (required)";
    }
    text += "\n";
  }
  // width is at least 14, so subtracting the 4 letters of "help" cannot go below zero.
  text += "  --" + std::string("help").append(width - 4, ' ') + " print this text\n";
  if (!notes_.empty()) text += "\n" + notes_;
  return text;
}

bool Options::given(const char* name) const {
  const OptionDef* def = find(name);
  return def != nullptr && given_[def - defs_.data()];
}

// Precondition: `name` is one of the defined options, json included.
const std::string& Options::value(const char* name) const {
  const OptionDef* def = find(name);
  return values_[def - defs_.data()];
}

std::string Options::text(const char* name) const { return value(name); }

namespace {

template <typename T>
bool parse_number(const std::string& text, T* out) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // std::from_chars does not accept a leading plus sign, so it is skipped here to let "+5" read as
  // 5.
  if (begin != end && *begin == '+') ++begin;
  const auto result = std::from_chars(begin, end, *out);
  // The whole text must be used up: "12x" stops at the x and fails, although *out already holds
  // 12.
  return result.ec == std::errc() && result.ptr == end && begin != end;
}

}  // namespace

int Options::integer(const char* name) {
  int v = 0;
  if (!parse_number(value(name), &v)) {
    long long wide = 0;
    const std::string digits = value(name);
    // Only chooses the message. 3000000000 fits the wider type and is reported as out of range; a
    // number too long even for that is recognised by its characters; "1.5" is neither and is
    // reported as not an integer.
    const bool integer = parse_number(digits, &wide) ||
                         (digits.find_first_not_of("+-0123456789") == std::string::npos &&
                          digits.find_first_of("0123456789") != std::string::npos);
    fail("--" + std::string(name) +
         (integer ? ": out of range (at most 2147483647 in size): '" : ": not an integer: '") +
         value(name) + "'");
  }
  return v;
}

float Options::real(const char* name) {
  float v = 0.0f;
  // std::from_chars also reads "inf" and "nan", which the isfinite test rejects.
  if (!parse_number(value(name), &v) || !std::isfinite(v)) {
    fail("--" + std::string(name) + ": not a number: '" + value(name) + "'");
  }
  return v;
}

double Options::real64(const char* name) {
  double v = 0.0;
  if (!parse_number(value(name), &v) || !std::isfinite(v)) {
    fail("--" + std::string(name) + ": not a number: '" + value(name) + "'");
  }
  return v;
}

bool Options::boolean(const char* name) {
  const std::string& v = value(name);
  if (v == "1") return true;
  // Any other word, "true" included, records an error and yields false.
  if (v != "0") fail("--" + std::string(name) + ": expected 1 or 0, got '" + v + "'");
  return false;
}

std::uint32_t Options::seed(const char* name) {
  const std::string& v = value(name);
  // The clock is read anew at each call, so a run that must repeat its seed should call this once
  // and keep the result.
  if (v == "clock") return static_cast<std::uint32_t>(std::time(nullptr));
  std::uint32_t seed = 0;
  // A minus sign is not accepted for an unsigned type, so "-1" is an error and does not wrap
  // around.
  if (!parse_number(v, &seed)) {
    fail("--" + std::string(name) + ": not an unsigned 32-bit integer: '" + v + "'");
  }
  return seed;
}

void Options::require(bool condition, const std::string& message) {
  if (!condition) fail(message);
}

int split_words(int argc, char** argv, int first, std::vector<std::string>* words) {
  int i = first;
  while (i < argc && std::string_view(argv[i]).substr(0, 2) == "--") {
    const std::string_view arg = argv[i];
    // An option without '=' is stepped over together with its value, except help, which has none.
    // For "--out f a b" the scan passes two arguments and leaves a and b as the words.
    i += arg.find('=') == std::string_view::npos && arg != "--help" && arg != "-h" ? 2 : 1;
  }
  // When the last option lacks its value, the step of 2 lands one past argc; the clamp keeps the
  // returned end within the arguments.
  const int end = std::min(i, argc);
  for (int k = end; k < argc; ++k) words->push_back(argv[k]);
  return end;
}

}  // namespace stsketch
