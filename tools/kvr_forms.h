// tools/kvr_forms.h: the forms of speech file that the kvr tool writes, each with the name
// suffixes that ask for it, and the encodings a WAV file may hold; the headerless forms are read
// back by the same suffixes.
#pragma once

#include <optional>
#include <string>

namespace kvr::tool {

// The container a name asks for; each headerless form carries its own encoding.
enum class Form { kWav, kRaw, kMuLaw, kALaw };

// The samples' encoding: 16-bit PCM, or one G.711 code a sample.
enum class Encoding { kPcm16, kMuLaw, kALaw };

// The suffix after the last '.' of the name's last part ("" for none).
std::string suffix_of(const std::string& path);

// The form that a suffix asks for, ignoring letter case; none for a suffix of no form.
std::optional<Form> form_of_suffix(const std::string& suffix);

// "wav", "raw", "ul", "al": the suffix given to a name that has none of the form's.
const char* canonical_suffix(Form form);

// "RIFF WAVE", "headerless 16-bit PCM", "headerless mu-law", "headerless A-law".
const char* form_words(Form form);

// The encoding of a headerless form; 16-bit PCM for a WAV unless asked otherwise.
Encoding own_encoding(Form form);

// Whether the form holds the encoding: a WAV any, a headerless form only its own.
bool form_holds(Form form, Encoding encoding);

// "16-bit PCM", "mu-law", "A-law".
const char* encoding_words(Encoding encoding);

// The headerless form of an encoding.
Form headerless_form(Encoding encoding);

// An encoding in sox's words for -e: signed-integer (16-bit PCM), u-law (or mu-law), a-law,
// ignoring letter case; a unique beginning of one is taken for it ("signed"), as sox takes it.
std::optional<Encoding> parse_encoding(const std::string& text);

}  // namespace kvr::tool
