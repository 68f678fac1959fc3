#pragma once

#include <string>
#include <string_view>

// The files the report server serves: its pages, scripts and styles under vclient/ and the help
// under doc/, by plain names only.
namespace reportfiles {

// A name of letters, digits, ".", "_" and "-" that does not start with ".".
bool PlainSegment(std::string_view segment);
// "vclient/<file>", "doc/<file>" or "doc/<folder>/<file>" with plain names, never a template
// (.htx); empty otherwise.
std::string StaticFile(std::string_view path);
// A file anyone may have (style, script, picture), with or without a session.
bool IsPublic(const std::string& file);
std::string ContentType(const std::string& file);

}  // namespace reportfiles
