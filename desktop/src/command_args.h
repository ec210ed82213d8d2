// Decoding of a command's JSON arguments, key by key in the command's order.
// The failure texts are the ones the web client has always been given:
// "invalid args `<key>` for command `<command>`: <reason>", where the reason
// names the missing key or the type mismatch in the JSON reader's usual words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "icon_png.h"
#include "shell/invoke.h"

// Reads arguments until the first failure; later reads then return empty
// values and leave the first error in place, so a command can decode all its
// keys and check ok() once.
class ArgReader {
public:
    ArgReader(std::string command, const shell::Json& args);
    // Over arguments the reader may take strings out of (see take_text).
    ArgReader(std::string command, shell::Json& args);

    std::string text(const char* key);
    // As text(), but moves a long string out of the arguments instead of
    // copying it when the reader was given them to change.
    std::string take_text(const char* key);
    std::optional<std::string> optional_text(const char* key);
    bool boolean(const char* key);
    std::uint64_t u64(const char* key);
    // Any JSON value; absent and null both decode as absent.
    std::optional<shell::Json> any(const char* key);
    std::vector<IconPng> icons(const char* key);

    bool ok() const { return !error_; }
    const std::string& error() const { return *error_; }

private:
    // The value under key, or nullptr after recording "missing required key".
    const shell::Json* required(const char* key);
    const shell::Json* optional(const char* key);
    void fail(const char* key, const std::string& reason);

    std::string command_;
    const shell::Json& args_;
    shell::Json* owned_args_ = nullptr;  // the same arguments, when they may be taken from
    std::optional<std::string> error_;
};

// The reader's wording for a value that is not what was expected, e.g.
// "invalid type: integer `5`, expected a string".
std::string invalid_type_text(const shell::Json& value, const std::string& expected);

// How the reader shows a number written as a float: shortest round-trip
// digits, "1.0" rather than "1", exponent form outside 1e-5..1e16 ("1e20").
std::string float_text(double value);

// A string as the reader quotes it: in double quotes, with \" \\ \t \n \r \0
// escapes and \u{..} for controls and invisible characters.
std::string debug_string(const std::string& value);
