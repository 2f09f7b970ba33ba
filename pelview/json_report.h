// pelview's reports as JSON (list --json, compare --json): one document on
// standard output in place of the text, written by nlohmann's JSON library
// (Debian's nlohmann-json3-dev), whose objects keep their fields in the
// order they were added.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

using JsonObject = nlohmann::ordered_json;

// The document as text, indented by two spaces, with a newline at its end.
// A string that is not valid UTF-8 (a file name of other bytes, as the user
// gave it) has each invalid byte replaced by U+FFFD, so that the document
// is always valid JSON.
std::string jsonText(const JsonObject &document);
// A share of changed pixels as a JSON number with one decimal: the tenths
// that shareText writes (review.h), divided by ten.  The library writes a
// number in the shortest form that reads back as the same double, and the
// double nearest to t / 10 reads back from the decimal t / 10 itself, so
// 12.3 is written 12.3 and 50.0 as 50.0.
JsonObject shareNumber(long long changed, long long total);
