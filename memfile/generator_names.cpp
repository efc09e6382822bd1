// memfile/generator_names.cpp: which names the generated text may give its arrays and its map:
// C identifiers that no keyword, no reserved spelling and no name of the headers it is compiled
// with can clash with.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "memfile/generator_internal.h"

namespace kvr::memfile {
namespace {

// Decides whether a text may stand as an array or map name in the generated source.
// gen_is_identifier first checks the characters one by one, then hands the text to reserved, which
// compares it with the reserved spellings, the header's prefixes and the name tables. The tables
// are constants and nothing is written, so calls need no order and share no changing state. One
// match is enough to refuse a name, and the C++ keywords count only when the text is to be
// compiled as C++. Matching is by exact bytes, so letter case matters: "EOF" is refused while
// "eof" passes these tables.
constexpr std::string_view kCKeywords[] = {
    // C keywords, up to C23.
    "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else", "enum",
    "extern", "float", "for", "goto", "if", "inline", "int", "long", "register", "restrict",
    "return", "short", "signed", "sizeof", "static", "struct", "switch", "typedef", "union",
    "unsigned", "void", "volatile", "while", "_Bool", "_Complex", "_Imaginary", "_Alignas",
    "_Alignof", "_Atomic", "_Generic", "_Noreturn", "_Static_assert", "_Thread_local", "alignas",
    "alignof", "bool", "constexpr", "false", "nullptr", "static_assert", "thread_local", "true",
    "typeof", "typeof_unqual", "_BitInt", "_Decimal32", "_Decimal64", "_Decimal128", "asm",
    // A static array named main draws -Wmain (an error with -Werror in C, always in C++); the
    // compilers' GNU modes predefine linux, unix and i386 as macros.
    "main", "linux", "unix", "i386"};

// What <stdio.h>, <stdint.h> and <stddef.h> declare or define, with the POSIX and GNU extensions
// that glibc adds by default (and for C++, where _GNU_SOURCE is predefined). Sorted.
constexpr std::string_view kStandardNames[] = {
    "BUFSIZ", "EOF", "FILE", "FILENAME_MAX", "FOPEN_MAX", "INT16_C", "INT16_MAX", "INT16_MIN",
    "INT16_WIDTH", "INT32_C", "INT32_MAX", "INT32_MIN", "INT32_WIDTH", "INT64_C", "INT64_MAX",
    "INT64_MIN", "INT64_WIDTH", "INT8_C", "INT8_MAX", "INT8_MIN", "INT8_WIDTH", "INTMAX_C",
    "INTMAX_MAX", "INTMAX_MIN", "INTMAX_WIDTH", "INTPTR_MAX", "INTPTR_MIN", "INTPTR_WIDTH",
    "INT_FAST16_MAX", "INT_FAST16_MIN", "INT_FAST16_WIDTH", "INT_FAST32_MAX", "INT_FAST32_MIN",
    "INT_FAST32_WIDTH", "INT_FAST64_MAX", "INT_FAST64_MIN", "INT_FAST64_WIDTH", "INT_FAST8_MAX",
    "INT_FAST8_MIN", "INT_FAST8_WIDTH", "INT_LEAST16_MAX", "INT_LEAST16_MIN", "INT_LEAST16_WIDTH",
    "INT_LEAST32_MAX", "INT_LEAST32_MIN", "INT_LEAST32_WIDTH", "INT_LEAST64_MAX",
    "INT_LEAST64_MIN", "INT_LEAST64_WIDTH", "INT_LEAST8_MAX", "INT_LEAST8_MIN", "INT_LEAST8_WIDTH",
    "L_ctermid", "L_cuserid", "L_tmpnam", "NULL", "PTRDIFF_MAX", "PTRDIFF_MIN", "PTRDIFF_WIDTH",
    "P_tmpdir", "RENAME_EXCHANGE", "RENAME_NOREPLACE", "RENAME_WHITEOUT", "SEEK_CUR", "SEEK_DATA",
    "SEEK_END", "SEEK_HOLE", "SEEK_SET", "SIG_ATOMIC_MAX", "SIG_ATOMIC_MIN", "SIG_ATOMIC_WIDTH",
    "SIZE_MAX", "SIZE_WIDTH", "TMP_MAX", "UINT16_C", "UINT16_MAX", "UINT16_WIDTH", "UINT32_C",
    "UINT32_MAX", "UINT32_WIDTH", "UINT64_C", "UINT64_MAX", "UINT64_WIDTH", "UINT8_C", "UINT8_MAX",
    "UINT8_WIDTH", "UINTMAX_C", "UINTMAX_MAX", "UINTMAX_WIDTH", "UINTPTR_MAX", "UINTPTR_WIDTH",
    "UINT_FAST16_MAX", "UINT_FAST16_WIDTH", "UINT_FAST32_MAX", "UINT_FAST32_WIDTH",
    "UINT_FAST64_MAX", "UINT_FAST64_WIDTH", "UINT_FAST8_MAX", "UINT_FAST8_WIDTH",
    "UINT_LEAST16_MAX", "UINT_LEAST16_WIDTH", "UINT_LEAST32_MAX", "UINT_LEAST32_WIDTH",
    "UINT_LEAST64_MAX", "UINT_LEAST64_WIDTH", "UINT_LEAST8_MAX", "UINT_LEAST8_WIDTH", "WCHAR_MAX",
    "WCHAR_MIN", "WCHAR_WIDTH", "WINT_MAX", "WINT_MIN", "WINT_WIDTH", "asprintf", "clearerr",
    "clearerr_unlocked", "cookie_close_function_t", "cookie_io_functions_t",
    "cookie_read_function_t", "cookie_seek_function_t", "cookie_write_function_t", "ctermid",
    "cuserid", "dprintf", "fclose", "fcloseall", "fdopen", "feof", "feof_unlocked", "ferror",
    "ferror_unlocked", "fflush", "fflush_unlocked", "fgetc", "fgetc_unlocked", "fgetpos",
    "fgetpos64", "fgets", "fgets_unlocked", "fileno", "fileno_unlocked", "flockfile", "fmemopen",
    "fopen", "fopen64", "fopencookie", "fpos64_t", "fpos_t", "fprintf", "fputc", "fputc_unlocked",
    "fputs", "fputs_unlocked", "fread", "fread_unlocked", "freopen", "freopen64", "fscanf",
    "fseek", "fseeko", "fseeko64", "fsetpos", "fsetpos64", "ftell", "ftello", "ftello64",
    "ftrylockfile", "funlockfile", "fwrite", "fwrite_unlocked", "getc", "getc_unlocked", "getchar",
    "getchar_unlocked", "getdelim", "getline", "gets", "getw", "int16_t", "int32_t", "int64_t",
    "int8_t", "int_fast16_t", "int_fast32_t", "int_fast64_t", "int_fast8_t", "int_least16_t",
    "int_least32_t", "int_least64_t", "int_least8_t", "intmax_t", "intptr_t", "max_align_t",
    "nullptr_t", "obstack_printf", "obstack_vprintf", "off64_t", "off_t", "offsetof",
    "open_memstream", "pclose", "perror", "popen", "printf", "ptrdiff_t", "putc", "putc_unlocked",
    "putchar", "putchar_unlocked", "puts", "putw", "remove", "rename", "renameat", "renameat2",
    "rewind", "scanf", "setbuf", "setbuffer", "setlinebuf", "setvbuf", "size_t", "snprintf",
    "sprintf", "sscanf", "ssize_t", "stderr", "stdin", "stdout", "tempnam", "tmpfile", "tmpfile64",
    "tmpnam", "tmpnam_r", "uint16_t", "uint32_t", "uint64_t", "uint8_t", "uint_fast16_t",
    "uint_fast32_t", "uint_fast64_t", "uint_fast8_t", "uint_least16_t", "uint_least32_t",
    "uint_least64_t", "uint_least8_t", "uintmax_t", "uintptr_t", "ungetc", "va_list", "vasprintf",
    "vdprintf", "vfprintf", "vfscanf", "vprintf", "vscanf", "vsnprintf", "vsprintf", "vsscanf",
};

// What the library's own header declares, taken from the header when the library is built.
constexpr std::string_view kHeaderNames[] = {
#include "memfile_header_names.inc"
};

// Consulted in addition to kCKeywords, not instead of it, so "restrict" stays refused for C++ as
// well. The order is not strict byte order ("char8_t" stands before "char16_t"), so this table has
// to be searched from end to end and not by bisection.
constexpr std::string_view kCxxKeywords[] = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
    "case", "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept",
    "const", "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await",
    "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
    "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if",
    "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq", "nullptr",
    "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
    "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast",
    "struct", "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef",
    "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t",
    "while", "xor", "xor_eq"};

// Compares each name with its predecessor by the same byte order that std::binary_search uses in
// reserved. In that order digits come before capitals, capitals before '_', and '_' before small
// letters: "INT8_C", "INTMAX_C", "INT_FAST16_MAX".
constexpr bool sorted_names() {
  for (std::size_t i = 1; i < std::size(kStandardNames); ++i) {
    // Demanding strictly less also turns away a name entered twice, not just one out of place.
    if (!(kStandardNames[i - 1] < kStandardNames[i])) return false;
  }
  return true;
}
// An entry added in the wrong place stops the build here. Without this check the bisection could
// miss names that are in the table, and a clashing identifier would be accepted.
static_assert(sorted_names(), "kStandardNames is searched by bisection");

// Prefixes of the names that the header defines and may define in any later version.
constexpr std::string_view kHeaderPrefixes[] = {"KVR_", "MF_", "Kvr"};

// Linear search for the tables whose order nothing checks; last is one past the final entry.
bool contains(const std::string_view* first, const std::string_view* last, std::string_view s) {
  return std::find(first, last, s) != last;
}

// True when s must not be used as a name. The tests are independent, so their order affects only
// the cost. In the first one, "__x" and "_X" are refused, while "_x" and a lone "_" go on to the
// later tests.
bool reserved(std::string_view s, GenLanguage language) {
  // Reserved to the implementation everywhere: __LINE__, __attribute__, _Pragma, _Exit, ...
  if (s.size() >= 2 && s[0] == '_' && (s[1] == '_' || (s[1] >= 'A' && s[1] <= 'Z'))) return true;
  for (std::string_view prefix : kHeaderPrefixes) {
    // substr cuts to what is there, so a text shorter than the prefix simply compares unequal:
    // "KVR" passes this test, "KVR_" and "KVR_a" do not. The default map name would fail here too,
    // which is why gen_inputs_acceptable compares with it before asking gen_is_identifier.
    if (s.substr(0, prefix.size()) == prefix) return true;
  }
  if (contains(std::begin(kCKeywords), std::end(kCKeywords), s)) return true;
  // Relies on the ascending order asserted above.
  if (std::binary_search(std::begin(kStandardNames), std::end(kStandardNames), s)) return true;
  if (contains(std::begin(kHeaderNames), std::end(kHeaderNames), s)) return true;
  // With kC, "class" is accepted; with kCxx it is refused.
  return language == GenLanguage::kCxx &&
         contains(std::begin(kCxxKeywords), std::end(kCxxKeywords), s);
}

}  // namespace

// Judges the text exactly as given. gen_identifier calls it after ConvertName, so a file "my.map"
// is judged as "my_map", whereas a map name arrives unconverted and "my.map" is refused. No length
// limit applies here; gen_identifier checks its own before calling.
bool gen_is_identifier(const char* text, GenLanguage language) noexcept {
  // Explicit ASCII ranges keep the result independent of the locale and refuse bytes from 0x80 up,
  // whether char is signed or not.
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  // An empty text is refused here as well, since its terminator is not a letter; the loop below
  // can therefore start at the second character.
  if (text == nullptr || !alpha(text[0])) return false;
  for (const char* s = text + 1; *s != '\0'; ++s) {
    // Digits are allowed from the second character on: "a3" passes, "3a" has already failed above.
    if (!alpha(*s) && !(*s >= '0' && *s <= '9')) return false;
  }
  return !reserved(text, language);
}

}  // namespace kvr::memfile
