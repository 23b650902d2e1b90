// Container text: the bytes of a signed container file as the Word macros keep them in
// document variables, base64 (RFC 4648 §4 alphabet, "=" padding) in lines of 72 characters,
// each line ended by CR LF (the last one too, when it is not empty).
//
// Decoding skips white space anywhere; a "-" as the first character of a line (the text's
// start or after a line feed) ends decoding with no data at all, whatever came before it;
// groups of four characters follow, "=" in the first or second place of a group ends the
// data, in the third place it ends it after one byte of the group, in the fourth after two;
// what follows the end is not read. A group cut short by the end of the text, or a character
// outside the alphabet before the end, makes the decoding fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvt::kqoffice {

std::string EncodeContainerText(std::string_view bytes);
// The bytes, or nullopt when the text does not decode.
std::optional<std::string> DecodeContainerText(std::string_view text);

// Decodes the text into a new temporary file ("Zul" in the private temporary folder) and
// answers its path; "" when the text decodes to nothing, does not decode, or the file cannot
// be written (no file is left then).
std::string ContainerTextToFile(std::string_view text);
// The whole file's bytes as container text; nullopt when the file cannot be read.
std::optional<std::string> FileToContainerText(const std::string& path);

}  // namespace qvt::kqoffice
