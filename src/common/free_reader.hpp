#pragma once
// Free-format reading of text input (control input, trajectory, geoid grid).
// Each read starts on a fresh line, goes on over the following lines while it
// needs more values, and discards what is left on the last line it used. Values
// are separated by runs of blanks, tabs and commas.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace veska {

/// One item of a free-format read: where the value goes and what it is called.
struct Field {
    enum class Kind { integer, real, single, logical };
    Kind kind;
    void* target;
    const char* name;

    static Field integer(std::int32_t& v, const char* name) { return {Kind::integer, &v, name}; }
    static Field real(double& v, const char* name) { return {Kind::real, &v, name}; }
    static Field single(float& v, const char* name) { return {Kind::single, &v, name}; }
    static Field logical(bool& v, const char* name) { return {Kind::logical, &v, name}; }
};

/// Parses a token as an integer: optional sign and digits, within 32 bits.
bool parse_integer(std::string_view token, std::int32_t& v);
/// Parses a token as a real: decimal or exponent form (exponent letter e, E, d or D).
bool parse_real(std::string_view token, double& v);
/// Parses a real token straight into single precision, rounded once from the decimal text.
bool parse_single(std::string_view token, float& v);
/// Parses a token as a logical: optional '.', then T/t or F/f, the rest ignored.
bool parse_logical(std::string_view token, bool& v);

/// Line-oriented reader over a file descriptor, through a large buffer.
class FreeReader {
public:
    FreeReader() = default;
    ~FreeReader();
    FreeReader(const FreeReader&) = delete;
    FreeReader& operator=(const FreeReader&) = delete;

    /// Opens the named file; stops the run when it cannot be opened.
    void open(const std::string& name);
    /// Reads an already open descriptor (standard input); `source` names it in errors.
    void attach(int fd, std::string source);
    /// Reads from a text in memory (tests and fuzzing).
    void open_text(std::string_view text, std::string source);
    bool is_open() const { return fd_ >= 0 || memory_; }
    void close();

    /// One free-format read into the fields. Returns the number of fields filled:
    /// fewer than fields.size() only when the input ended. A token that is not a
    /// value of its field's kind stops the run with an input error.
    std::size_t read(std::span<const Field> fields);
    /// One free-format read of n single-precision values into `values`, all named `name`
    /// in errors. Returns the number filled: fewer than n only when the input ended.
    std::size_t read_singles(float* values, std::size_t n, const char* name);
    /// Reads the next line whole (without its line end). False at the end of input.
    bool read_line(std::string_view& line);
    /// Stops the run with the input error for an end of input where `field` was expected.
    [[noreturn]] void fail_at_end(const Field& field) const;
    /// Number of the last line read (1 for the first).
    long line_number() const { return line_no_; }
    const std::string& source() const { return source_; }

private:
    bool next_line(std::string_view& line);
    [[noreturn]] void fail_token(const Field& field, std::string_view token) const;
    template <class Store>
    std::size_t read_tokens(std::size_t n, Store store);
    int fd_ = -1;
    bool owns_ = false;
    bool memory_ = false;
    bool eof_ = false;
    std::string source_;
    char* buf_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    long line_no_ = 0;
};

}  // namespace veska
