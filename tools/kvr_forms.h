// tools/kvr_forms.h: the forms of speech file that the kvr tool writes, each with the name
// suffixes that ask for it; the headerless ones are read back by the same suffixes.
#pragma once

#include <optional>
#include <string>

namespace kvr::tool {

enum class Form { kWav, kRaw, kMuLaw };

// The suffix after the last '.' of the name's last part ("" for none).
std::string suffix_of(const std::string& path);

// The form that a suffix asks for, ignoring letter case; none for a suffix of no form.
std::optional<Form> form_of_suffix(const std::string& suffix);

// "wav", "raw", "ul": the suffix given to a name that has none of the form's.
const char* canonical_suffix(Form form);

// "RIFF WAVE 16-bit PCM", "headerless 16-bit PCM", "headerless mu-law".
const char* form_words(Form form);

}  // namespace kvr::tool
