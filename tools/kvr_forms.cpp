// tools/kvr_forms.cpp: the forms of speech file that the kvr tool writes and their suffixes.
#include "tools/kvr_forms.h"

#include <filesystem>

#include "KavroCommon.h"

namespace kvr::tool {
namespace {

struct FormName {
  const char* suffix;
  Form form;
};

// The first suffix of each form is the one given to a name that has none of them.
constexpr FormName kFormNames[] = {{"wav", Form::kWav},     {"raw", Form::kRaw},
                                   {"pcm", Form::kRaw},     {"ul", Form::kMuLaw},
                                   {"mulaw", Form::kMuLaw}, {"mu", Form::kMuLaw}};

}  // namespace

std::string suffix_of(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const std::size_t dot = name.rfind('.');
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
  return form == Form::kWav   ? "RIFF WAVE 16-bit PCM"
         : form == Form::kRaw ? "headerless 16-bit PCM"
                              : "headerless mu-law";
}

}  // namespace kvr::tool
