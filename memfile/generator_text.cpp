// memfile/generator_text.cpp: the text of generated file-map sources: arrays, the map, names.
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "memfile/generator_internal.h"

namespace kvr::memfile {
namespace {

// "d," for every byte value, padded to four bytes so a value is always stored with one 4-byte
// copy; length tells how many of the four belong to it.
struct DecimalTable {
  char form[256][4];
  std::uint8_t length[256];
};

constexpr DecimalTable make_decimal_table() {
  DecimalTable t{};
  for (int v = 0; v < 256; ++v) {
    char digits[3] = {};
    int n = 0;
    if (v >= 100) digits[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) digits[n++] = static_cast<char>('0' + v / 10 % 10);
    digits[n++] = static_cast<char>('0' + v % 10);
    for (int k = 0; k < n; ++k) t.form[v][k] = digits[k];
    t.form[v][n] = ',';
    t.length[v] = static_cast<std::uint8_t>(n + 1);
  }
  return t;
}
constexpr DecimalTable kDecimals = make_decimal_table();
static_assert(kDecimals.length[0] == 2 && kDecimals.length[99] == 3 && kDecimals.length[200] == 4);
static_assert(kDecimals.form[200][0] == '2' && kDecimals.form[200][3] == ',');

constexpr int kValuesPerLine = 32;
constexpr std::size_t kSlack = 8;               // a value is stored with a 4-byte copy past its end
constexpr std::size_t kSmallTextBlock = 32768;  // a writer's own block, on the stack
constexpr std::string_view kLineBreak = "\n  ";
constexpr std::string_view kArrayOpen = "\n{\n  ";
constexpr std::string_view kArrayClose = "\n};\n";

// Collects text in a large block and hands it to the output stream whole: the stream sees a few
// big writes instead of one per value.
class TextOut {
 public:
  explicit TextOut(MemFile* output) : output_(output), buffer_(own_), capacity_(kSmallTextBlock) {}
  // Over a block of capacity + kSlack bytes of the caller's; its own buffer when that is null.
  TextOut(MemFile* output, char* block, std::size_t capacity)
      : output_(output),
        buffer_(block != nullptr ? block : own_),
        capacity_(block != nullptr ? capacity : kSmallTextBlock) {}
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;

  // Room for at least n more bytes; the caller may then store through cursor().
  void reserve(std::size_t n) {
    if (used_ + n > capacity_) flush();
  }
  char* cursor() { return buffer_ + used_; }
  void advance(std::size_t n) { used_ += n; }

  void put(std::string_view text) {
    reserve(text.size());
    std::memcpy(cursor(), text.data(), text.size());
    advance(text.size());
  }
  void put_number(std::int32_t value) {
    char digits[16];
    int n = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
    put(std::string_view(digits, static_cast<std::size_t>(n)));
  }

  // Hands over what is collected; false once any write has come up short.
  bool flush() {
    if (used_ != 0 && !failed_) {
      auto n = static_cast<std::uint32_t>(used_);
      failed_ = MemFileWrite(buffer_, 1, n, output_) != n;
    }
    used_ = 0;
    return !failed_;
  }

 private:
  MemFile* output_;
  char* buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  bool failed_ = false;
  char own_[kSmallTextBlock + kSlack];
};

// An array's text goes to the file in blocks of 1 MiB. The kernel's page cache takes a write in
// folios as large as the write allows: in 32 KiB writes the page cache's own work was half the
// time of a 20 MB file's generation (1.9x one fwrite of the whole text), in 1 MiB writes it is
// about that of one write. The block comes from the pool and goes back when the array is done;
// where it cannot be had, the text goes out in the small blocks instead.
constexpr std::size_t kArrayTextBlock = std::size_t{1} << 20;

// An array of byte_count values takes at most 4 bytes a value and 3 a line; a text that fits the
// small block needs no other.
class ArrayBlock {
 public:
  explicit ArrayBlock(std::int32_t byte_count) {
    const auto values = static_cast<std::size_t>(byte_count < 0 ? 0 : byte_count);
    const std::size_t text = values * 4 + values / kValuesPerLine * 3 + 512;
    size_ = text < kArrayTextBlock ? text : kArrayTextBlock;
    if (size_ > kSmallTextBlock)
      block_ = static_cast<char*>(Allocate(static_cast<std::uint32_t>(size_ + kSlack)));
  }
  ~ArrayBlock() { Deallocate(block_); }
  ArrayBlock(const ArrayBlock&) = delete;
  ArrayBlock& operator=(const ArrayBlock&) = delete;
  char* get() const { return block_; }
  std::size_t size() const { return size_; }

 private:
  char* block_ = nullptr;
  std::size_t size_ = 0;
};

// Writes the bytes of one block, continuing the line layout where the last block left it.
struct ArrayCursor {
  std::int32_t index = 0;   // bytes written so far
  std::int32_t column = 0;  // values with a comma on the current line
  std::int32_t last = 0;    // index of the last byte, written without a comma
};

void put_values(TextOut& out, ArrayCursor& at, const unsigned char* bytes, std::int32_t n) {
  std::int32_t k = 0;
  while (k < n && at.index <= at.last) {
    if (at.index == at.last) {
      unsigned char b = bytes[k];
      out.reserve(4 + kArrayClose.size());
      std::memcpy(out.cursor(), kDecimals.form[b], 4);
      out.advance(kDecimals.length[b] - 1u);
      out.put(kArrayClose);
      ++at.index;
      return;
    }
    std::int32_t run = n - k;
    if (run > at.last - at.index) run = at.last - at.index;
    if (run > kValuesPerLine - at.column) run = kValuesPerLine - at.column;
    out.reserve(static_cast<std::size_t>(run) * 4 + kLineBreak.size());
    char* p = out.cursor();
    const char* start = p;
    for (std::int32_t j = 0; j < run; ++j) {
      unsigned char b = bytes[k + j];
      std::memcpy(p, kDecimals.form[b], 4);
      p += kDecimals.length[b];
    }
    out.advance(static_cast<std::size_t>(p - start));
    k += run;
    at.index += run;
    at.column += run;
    if (at.column == kValuesPerLine) {
      out.put(kLineBreak);
      at.column = 0;
    }
  }
}

void put_head(TextOut& out, const char* identifier, std::int32_t size) {
  out.put("static const unsigned char ");
  out.put(identifier);
  out.put("[");
  out.put_number(size);
  out.put("] =");
  out.put(kArrayOpen);
}

// Writes the octal escape of a byte: always three digits, so a following digit cannot join it.
char* put_octal(char* p, unsigned char c) {
  *p++ = '\\';
  *p++ = static_cast<char>('0' + (c >> 6));
  *p++ = static_cast<char>('0' + ((c >> 3) & 7));
  *p++ = static_cast<char>('0' + (c & 7));
  return p;
}

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

}  // namespace

bool gen_join_path(const char* directory, const char* name, char (&out)[kGenTextLimit]) noexcept {
  std::size_t dir_length = directory != nullptr ? std::strlen(directory) : 0;
  std::size_t name_length = std::strlen(name);
  bool separator =
      dir_length != 0 && directory[dir_length - 1] != '/' && directory[dir_length - 1] != '\\';
  std::size_t total = dir_length + (separator ? 1 : 0) + name_length;
  if (total >= kGenTextLimit) return false;
  char* p = out;
  if (dir_length != 0) std::memcpy(p, directory, dir_length);
  p += dir_length;
  if (separator) *p++ = '/';
  std::memcpy(p, name, name_length + 1);
  return true;
}

bool gen_quote_name(const char* name, char (&out)[kGenTextLimit]) noexcept {
  char* p = out;
  char* const end = out + kGenTextLimit - 1;  // room for the terminator
  for (const char* s = name; *s != '\0'; ++s) {
    auto c = static_cast<unsigned char>(*s);
    int need = (c == '\\' || c == '"' || c == '?' || c == '\n') ? 2 : is_control(c) ? 4 : 1;
    if (end - p < need) return false;
    if (c == '\n') {
      *p++ = '\\';
      *p++ = 'n';
    } else if (need == 2) {
      *p++ = '\\';
      *p++ = static_cast<char>(c);
    } else if (need == 4) {
      p = put_octal(p, c);
    } else {
      *p++ = static_cast<char>(c);
    }
  }
  *p = '\0';
  return true;
}

void gen_convert_name(char* text) noexcept {
  for (char* p = text; *p != '\0'; ++p) {
    if (gen_becomes_underscore(*p)) *p = '_';
  }
}

bool gen_identifier(const char* name, char (&out)[kGenTextLimit], GenLanguage language) noexcept {
  std::size_t length = std::strlen(name);
  if (length >= kGenTextLimit) return false;
  std::memcpy(out, name, length + 1);
  gen_convert_name(out);
  return gen_is_identifier(out, language);
}

std::int32_t gen_write_array(MemFile* input, MemFile* output, const char* identifier,
                             std::int32_t byte_count, KvrMemFileCallback callback,
                             intptr_t caller_value) noexcept {
  ArrayBlock block_of_text(byte_count);
  TextOut out(output, block_of_text.get(), block_of_text.size());
  if (byte_count == 0) {
    // An empty file still needs an array its map entry can point to; the entry keeps size 0.
    put_head(out, identifier, 1);
    out.put("0");
    out.put(kArrayClose);
    return out.flush() ? kArrayDone : kArrayFailed;
  }
  put_head(out, identifier, byte_count);
  ArrayCursor at;
  at.last = byte_count - 1;
  unsigned char block[kGenBlockSize];
  while (MemFileEof(input) == 0) {
    if (callback != nullptr && callback(caller_value, identifier) != 0) {
      out.flush();  // the output ends where the run was cancelled
      return kArrayCancelled;
    }
    auto got = static_cast<std::int32_t>(MemFileRead(block, 1, kGenBlockSize, input));
    // Bytes beyond the measured size (the file grew meanwhile) are not written: the array keeps
    // the size its head declares.
    if (got > 0) put_values(out, at, block, got);
    // A short read that is not the end is a read error: stop instead of reading forever.
    if (got < kGenBlockSize && MemFileEof(input) == 0) {
      out.flush();
      return kArrayFailed;
    }
  }
  if (!out.flush()) return kArrayFailed;
  // The file shrank since it was measured: the text would end inside the array.
  return at.index == byte_count ? kArrayDone : kArrayFailed;
}

std::int32_t gen_write_map(const char* map_name, MemFile* output, char** names,
                           const std::int32_t* byte_counts, std::int32_t count) noexcept {
  TextOut out(output);
  out.put("\nKvrMemFileMapping ");
  out.put(map_name);
  out.put("[ KVR_MF_MAXFILES ] =");
  out.put(kArrayOpen);
  for (std::int32_t i = 0; i < count; ++i) {
    char quoted[kGenTextLimit];
    if (!gen_quote_name(names[i], quoted)) return -1;  // checked by the caller before writing
    gen_convert_name(names[i]);
    out.put("\t{KVR_MF_STATIC, ");
    out.put_number(byte_counts[i]);
    out.put(", \"");
    out.put(quoted);
    out.put("\", (char *)");
    out.put(names[i]);
    out.put("},\n");
  }
  out.put("\t{0, 0, NULL, NULL}");
  out.put("\n};\n  ");
  return out.flush() ? 0 : -1;
}

namespace {

// Whether the character at s ends the comment's line as a backslash would: a backslash (or the
// trigraph "??/") with nothing but spaces after it splices the next line into the comment.
bool continues_line(const char* s) {
  std::size_t skip = 1;
  if (*s == '?' && s[1] == '?' && s[2] == '/') {
    skip = 3;
  } else if (*s != '\\') {
    return false;
  }
  for (s += skip; *s == ' '; ++s) {
  }
  return *s == '\0';
}

}  // namespace

// The comment line before each file: the path as opened, with control characters escaped so the
// path can never end the comment and put text into the program, and a backslash that would end
// the line escaped so that the line cannot continue onto the next.
std::int32_t gen_write_comment(MemFile* output, const char* path) noexcept {
  TextOut out(output);
  out.put("\n// ");
  for (const char* s = path; *s != '\0'; ++s) {
    auto c = static_cast<unsigned char>(*s);
    out.reserve(4);
    if (is_control(c) || continues_line(s)) {
      char* p = put_octal(out.cursor(), c);
      out.advance(static_cast<std::size_t>(p - out.cursor()));
    } else {
      *out.cursor() = static_cast<char>(c);
      out.advance(1);
    }
  }
  out.put("\n\n");
  return out.flush() ? 0 : -1;
}

}  // namespace kvr::memfile
