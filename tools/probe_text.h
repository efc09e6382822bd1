// tools/probe_text.h: what the speech file probe found, in the tool's words.
#pragma once

#include <cstddef>

#include "speechfile/speech_probe.h"

namespace kvr::tool {

// Why a file of more samples than a count holds is refused.
inline constexpr const char* kTooManySamplesText =
    "more than 2147483647 samples, which the reader refuses";

// The encoding of a readable file in words: "16-bit PCM", "8-bit PCM", "8-bit mu-law";
// "raw 16-bit PCM" for a raw file; "" for a refused one.
const char* probe_encoding(const speechfile::SpeechProbe& probe) noexcept;

// One line saying why the file is refused ("format tag 6 (A-law): only PCM and mu-law are
// read"), or "" for a readable file; written into out (always terminated). Returns out.
const char* probe_reason(const speechfile::SpeechProbe& probe, char* out,
                         std::size_t size) noexcept;

}  // namespace kvr::tool
