// tools/kvr_forms.cpp: the forms of speech file that the kvr tool writes, their suffixes and the
// encodings they hold.
#include "tools/kvr_forms.h"

#include <filesystem>

#include "KavroCommon.h"

namespace kvr::tool {
namespace {

// Maps file name suffixes to forms and forms to encodings, through two constant tables and a few
// pure functions that share no other state. A path goes through suffix_of, and the result through
// form_of_suffix; own_encoding then gives the encoding that form_holds checks against a requested
// one. Table order matters for forms, because canonical_suffix returns the first row that matches.
struct FormName {
  const char* suffix;
  Form form;
};

// The first suffix of each form is the one given to a name that has none of them.
constexpr FormName kFormNames[] = {
    {"wav", Form::kWav},     {"raw", Form::kRaw},  {"pcm", Form::kRaw}, {"ul", Form::kMuLaw},
    {"mulaw", Form::kMuLaw}, {"mu", Form::kMuLaw}, {"al", Form::kALaw}, {"alaw", Form::kALaw}};

struct EncodingName {
  const char* name;
  Encoding encoding;
};

// Two names may share an encoding; parse_encoding compares encodings, not rows, when it looks for
// ambiguity.
constexpr EncodingName kEncodingNames[] = {{"signed-integer", Encoding::kPcm16},
                                           {"u-law", Encoding::kMuLaw},
                                           {"mu-law", Encoding::kMuLaw},
                                           {"a-law", Encoding::kALaw}};

}  // namespace

std::string suffix_of(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not a suffix: ".raw" gives none, "a.tar.gz" gives "gz".
  // Taking the filename first keeps a dot in a directory name from counting.
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

std::optional<Form> form_of_suffix(const std::string& suffix) {
  for (const FormName& f : kFormNames)
    if (kvraStricmp(suffix.c_str(), f.suffix) == 0) return f.form;
  return std::nullopt;
}

const char* canonical_suffix(Form form) {
  for (const FormName& f : kFormNames)
    if (f.form == form) return f.suffix;
  return "";
}

const char* form_words(Form form) {
  switch (form) {
    case Form::kWav:
      return "RIFF WAVE";
    case Form::kRaw:
      return "headerless 16-bit PCM";
    case Form::kMuLaw:
      return "headerless mu-law";
    case Form::kALaw:
      return "headerless A-law";
  }
  return "";
}

Encoding own_encoding(Form form) {
  return form == Form::kMuLaw  ? Encoding::kMuLaw
         : form == Form::kALaw ? Encoding::kALaw
                               : Encoding::kPcm16;
}

bool form_holds(Form form, Encoding encoding) {
  // A WAV passes with any encoding, so own_encoding is only its default here, not a limit.
  return form == Form::kWav || own_encoding(form) == encoding;
}

const char* encoding_words(Encoding encoding) {
  return encoding == Encoding::kMuLaw  ? "mu-law"
         : encoding == Encoding::kALaw ? "A-law"
                                       : "16-bit PCM";
}

Form headerless_form(Encoding encoding) {
  return encoding == Encoding::kMuLaw  ? Form::kMuLaw
         : encoding == Encoding::kALaw ? Form::kALaw
                                       : Form::kRaw;
}

std::optional<Encoding> parse_encoding(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::optional<Encoding> found;
  for (const EncodingName& e : kEncodingNames) {
    const std::string name = e.name;
    if (kvraStricmp(text.c_str(), e.name) == 0) return e.encoding;
    // A full match has returned above, so only strictly shorter texts are tried as beginnings:
    // "mu" fits "mu-law" alone and gives kMuLaw. The search goes on after a hit, because a later
    // row could be an exact match or show that the beginning is ambiguous.
    if (text.size() < name.size() && kvraStrnicmp(text.c_str(), e.name, text.size()) == 0) {
      if (found && *found != e.encoding) return std::nullopt;  // ambiguous
      found = e.encoding;
    }
  }
  return found;
}

}  // namespace kvr::tool
