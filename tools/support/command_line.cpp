#include "command_line.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "veska_version.hpp"

namespace veska::tools {

namespace {

constexpr std::size_t text_width = 79;
/// The widest column the option names take before their help; a longer name has its
/// help on the lines below it.
constexpr std::size_t widest_name_column = 30;

/// The option named `name` (long) or, when `letter` is not 0, the one with that letter.
const Option* find_option(const OptionTable& table, std::string_view name, char letter)
{
    for (const Option& o : table.options)
        if (letter ? o.short_name == letter : o.name == name) return &o;
    return nullptr;
}

/// How an option stands in the usage text: "-o, --out DIR" or "    --cell METRES".
std::string option_entry(char letter, const std::string& name, const std::string& value)
{
    std::string t = letter ? std::string("-") + letter + ", " : std::string("    ");
    t += "--" + name;
    if (!value.empty()) t += " " + value;
    return t;
}

/// `text` broken into lines of at most `width` characters at blanks; a default in
/// brackets ("[as --misalign]") is kept on one line.
std::vector<std::string> wrap(std::string_view text, std::size_t width)
{
    std::vector<std::string> lines;
    while (text.size() > width) {
        // The last blank that fits, or else the first one after the width.
        std::size_t cut = std::string_view::npos;
        int depth = 0;
        for (std::size_t k = 1; k < text.size(); ++k) {
            if (text[k] == '[') ++depth;
            if (text[k] == ']' && depth > 0) --depth;
            if (text[k] != ' ' || depth > 0) continue;
            if (k <= width || cut == std::string_view::npos) cut = k;
            if (k >= width) break;
        }
        if (cut == std::string_view::npos) break;
        lines.emplace_back(text.substr(0, cut));
        text.remove_prefix(cut + 1);
    }
    lines.emplace_back(text);
    return lines;
}

bool write_standard_output(const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

}  // namespace

ParsedArguments parse_arguments(const OptionTable& table, const std::vector<std::string>& args)
{
    ParsedArguments p;
    auto fail = [&p](std::string message) {
        p.asked = Asked::usage_error;
        p.error = std::move(message);
        return p;
    };
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        if (p.end_of_options || a.size() < 2 || a[0] != '-') {
            p.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            p.end_of_options = true;
            p.before_end_of_options = p.positional.size();
            continue;
        }
        // The option as it was spelled, for the messages, and its value when it came
        // with it: "--cell=5", "-j4".
        std::string spelled, attached;
        bool has_attached = false;
        const Option* option = nullptr;
        if (a[1] == '-') {
            const std::size_t eq = a.find('=');
            spelled = a.substr(0, eq);
            if (eq != std::string::npos) attached = a.substr(eq + 1), has_attached = true;
            const std::string name = spelled.substr(2);
            if (name == "help" || name == "version") {
                if (has_attached) return fail(spelled + " takes no value");
                p.asked = name == "help" ? Asked::help : Asked::version;
                return p;
            }
            option = find_option(table, name, 0);
        } else {
            spelled = a.substr(0, 2);
            if (a == "-h") {
                p.asked = Asked::help;
                return p;
            }
            option = find_option(table, {}, a[1]);
            if (option && a.size() > 2) {
                // "-j4" or "-j=4"; letters run together are not read as several options.
                if (option->value.empty()) option = nullptr, spelled = a;
                attached = a.substr(a[2] == '=' ? 3 : 2), has_attached = true;
            }
        }
        // An unknown letter is told with all that followed it: "-x4" is not taken for "-x".
        if (!option) return fail("unknown option '" + (a[1] == '-' ? spelled : a) + "'");
        std::string value;
        if (option->value.empty()) {
            if (has_attached) return fail(spelled + " takes no value");
        } else if (has_attached) {
            value = attached;
        } else if (k + 1 < args.size()) {
            value = args[++k];
        } else {
            return fail(spelled + " needs a value");
        }
        if (option->take) {
            std::string fault = option->take(value);
            if (!fault.empty()) return fail(std::move(fault));
        }
    }
    if (!p.end_of_options) p.before_end_of_options = p.positional.size();
    return p;
}

std::string options_help(const OptionTable& table)
{
    struct Entry {
        std::string name, help;
    };
    std::vector<Entry> entries;
    for (const Option& o : table.options) entries.push_back({option_entry(o.short_name, o.name, o.value), o.help});
    entries.push_back({option_entry('h', "help", ""), "show this usage text and exit"});
    entries.push_back({option_entry(0, "version", ""), "show the version and exit"});

    std::size_t column = 0;
    for (const Entry& e : entries) column = std::max(column, 2 + e.name.size() + 2);
    column = std::min(column, widest_name_column);
    std::string t;
    for (const Entry& e : entries) {
        t += "  " + e.name;
        std::size_t at = 2 + e.name.size();
        if (at + 2 > column) {
            t += "\n";
            at = 0;
        }
        bool first = true;
        for (const std::string& line : wrap(e.help, text_width - column)) {
            t += std::string(first ? column - at : column, ' ') + line + "\n";
            first = false;
        }
    }
    return t;
}

std::string veska_version()
{
    constexpr std::string_view description = VESKA_GIT_DESCRIPTION;
    std::string v = VESKA_VERSION;
    if (!description.empty()) v += " (" + std::string(description) + ")";
    return v;
}

std::string usage_error_line(const std::string& tool, const std::string& message)
{
    return tool + ": " + message + " (try '" + tool + " --help')\n";
}

void usage_error(const std::string& tool, const std::string& message)
{
    std::fputs(usage_error_line(tool, message).c_str(), stderr);
    std::exit(2);
}

ParsedArguments read_command_line(const OptionTable& table, int argc, char** argv, const std::string& usage)
{
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ParsedArguments p = parse_arguments(table, args);
    switch (p.asked) {
    case Asked::run:
        return p;
    case Asked::usage_error:
        usage_error(table.tool, p.error);
    case Asked::help:
    case Asked::version:
        break;
    }
    if (!write_standard_output(p.asked == Asked::help ? usage : table.tool + " " + veska_version() + "\n")) {
        std::fprintf(stderr, "%s: cannot write standard output: %s\n", table.tool.c_str(), std::strerror(errno));
        std::exit(1);
    }
    std::exit(0);
}

}  // namespace veska::tools
