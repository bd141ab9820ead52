// Byte streams under the value model and every codec: an input stream over the caller's
// bytes in place and a growable in-memory output stream, with the states of the standard streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace zq::encoding {

// Stream state bits, as the standard streams have them.
enum stream_state : uint8_t {
    stream_good = 0,
    stream_eof = 1,  // a read reached the end of the input
    stream_fail = 2, // an operation failed (nothing, or not enough, to read; bad number)
    stream_bad = 4,  // the stream itself broke (no memory, put-back before the start)
};

inline bool is_stream_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads the caller's bytes in place; nothing is copied. tell() is the number of bytes used.
// A read that finds no byte sets eof and fail; once the state is not good, reads fail.
class byte_istream {
public:
    static constexpr int end_of_input = -1;

    byte_istream(const void* data, size_t size)
        : begin_(static_cast<const char*>(data)), cur_(begin_), end_(begin_ + size) {}
    explicit byte_istream(std::string_view bytes) : byte_istream(bytes.data(), bytes.size()) {}

    bool good() const { return state_ == stream_good; }
    bool eof() const { return (state_ & stream_eof) != 0; }
    bool fail() const { return (state_ & (stream_fail | stream_bad)) != 0; }
    bool bad() const { return (state_ & stream_bad) != 0; }
    uint8_t rdstate() const { return state_; }
    void setstate(uint8_t bits) { state_ |= bits; }
    void clear(uint8_t bits = stream_good) { state_ = bits; }

    size_t size() const { return size_t(end_ - begin_); }
    size_t tell() const { return size_t(cur_ - begin_); }
    size_t remaining() const { return size_t(end_ - cur_); }
    const char* data() const { return begin_; }
    const char* current() const { return cur_; }

    // One byte (0..255), or end_of_input with fail set (and eof at the end).
    int get() {
        if (state_ != stream_good) {
            state_ |= stream_fail;
            return end_of_input;
        }
        if (cur_ == end_) {
            state_ |= stream_eof | stream_fail;
            return end_of_input;
        }
        return static_cast<unsigned char>(*cur_++);
    }
    bool get(char& c) {
        int b = get();
        if (b == end_of_input) return false;
        c = char(b);
        return true;
    }
    // The next byte without taking it; end_of_input (eof set) at the end.
    int peek() {
        if (state_ != stream_good) {
            state_ |= stream_fail;
            return end_of_input;
        }
        if (cur_ == end_) {
            state_ |= stream_eof;
            return end_of_input;
        }
        return static_cast<unsigned char>(*cur_);
    }
    // Puts the last byte read back. Clears eof first; at the start it sets bad.
    bool unget() {
        state_ &= uint8_t(~stream_eof);
        if (fail()) {
            state_ |= stream_fail;
            return false;
        }
        if (cur_ == begin_) {
            state_ |= stream_bad;
            return false;
        }
        --cur_;
        return true;
    }
    bool putback(char) { return unget(); }

    // Up to n bytes in place; fewer than n set eof and fail. gcount() tells how many.
    std::string_view take(size_t n) {
        if (state_ != stream_good) {
            state_ |= stream_fail;
            gcount_ = 0;
            return {};
        }
        size_t avail = size_t(end_ - cur_);
        if (n > avail) {
            n = avail;
            state_ |= stream_eof | stream_fail;
        }
        std::string_view v(cur_, n);
        cur_ += n;
        gcount_ = n;
        return v;
    }
    // As take, for n bytes the caller has found there (good(), and n at most remaining()):
    // where they start.
    const char* take_known(size_t n) {
        const char* p = cur_;
        cur_ += n;
        gcount_ = n;
        return p;
    }
    size_t read(void* dst, size_t n) {
        std::string_view v = take(n);
        if (!v.empty()) std::memcpy(dst, v.data(), v.size());
        return v.size();
    }
    size_t gcount() const { return gcount_; }

    // Moves to an absolute position (clears eof first); past the end sets fail.
    bool seek(size_t pos) {
        state_ &= uint8_t(~stream_eof);
        if (fail()) return false;
        if (pos > size()) {
            state_ |= stream_fail;
            return false;
        }
        cur_ = begin_ + pos;
        return true;
    }

    // Formatted extraction: leading white space is skipped (reaching the end fails).
    // One byte.
    bool extract(char& c) {
        if (!skip_space()) return false;
        c = *cur_++;
        return true;
    }
    // A decimal number: an optional sign, then digits up to the first other byte. No digits
    // or a number out of range fail (the value then holds 0, or the limit passed); a minus
    // sign on an unsigned number negates it, as the standard extraction does.
    bool extract(uint64_t& v) {
        bool negative;
        uint64_t magnitude;
        if (!skip_space()) return false; // nothing to convert: v stays as it was
        if (!scan_number(negative, magnitude, UINT64_MAX, v)) return false;
        v = negative ? uint64_t(0) - magnitude : magnitude;
        return true;
    }
    bool extract(uint32_t& v) {
        uint64_t wide;
        bool negative;
        uint64_t magnitude;
        if (!skip_space()) return false;
        if (!scan_number(negative, magnitude, UINT32_MAX, wide)) {
            v = uint32_t(wide);
            return false;
        }
        v = negative ? uint32_t(0) - uint32_t(magnitude) : uint32_t(magnitude);
        return true;
    }
    bool extract(int64_t& v) { return skip_space() && extract_signed(v, INT64_MAX); }
    bool extract(int32_t& v) {
        int64_t wide;
        if (!skip_space()) return false;
        bool ok = extract_signed(wide, INT32_MAX);
        v = int32_t(wide);
        return ok;
    }

private:
    bool skip_space() {
        if (state_ != stream_good) {
            state_ |= stream_fail;
            return false;
        }
        while (cur_ != end_ && is_stream_space(static_cast<unsigned char>(*cur_))) ++cur_;
        if (cur_ == end_) {
            state_ |= stream_eof | stream_fail;
            return false;
        }
        return true;
    }
    // Reads sign and digits after the white space; on failure stores the failure value (0, or
    // the limit passed) into fail_value.
    bool scan_number(bool& negative, uint64_t& magnitude, uint64_t limit, uint64_t& fail_value) {
        fail_value = 0;
        negative = false;
        if (*cur_ == '+' || *cur_ == '-') negative = *cur_++ == '-';
        const char* digits = cur_;
        uint64_t m = 0;
        bool overflow = false;
        while (cur_ != end_ && unsigned(*cur_ - '0') < 10) {
            unsigned d = unsigned(*cur_ - '0');
            if (m > (limit - d) / 10)
                overflow = true;
            else
                m = m * 10 + d;
            ++cur_;
        }
        if (cur_ == end_) state_ |= stream_eof;
        if (cur_ == digits) {
            state_ |= stream_fail;
            return false;
        }
        if (overflow) {
            fail_value = limit;
            state_ |= stream_fail;
            return false;
        }
        magnitude = m;
        return true;
    }
    bool extract_signed(int64_t& v, int64_t max) {
        bool negative;
        uint64_t magnitude, failed;
        // A negative number may reach max + 1 in magnitude.
        if (!scan_number(negative, magnitude, uint64_t(max) + 1, failed)) {
            v = failed ? (negative ? -max - 1 : max) : 0;
            return false;
        }
        if (!negative && magnitude > uint64_t(max)) {
            v = max;
            state_ |= stream_fail;
            return false;
        }
        v = negative ? int64_t(uint64_t(0) - magnitude) : int64_t(magnitude);
        return true;
    }

    const char* begin_;
    const char* cur_;
    const char* end_;
    size_t gcount_ = 0;
    uint8_t state_ = stream_good;
};

// Two decimal digits for each number below 100.
inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of decimal digits of v: from its bit length (log10(2) is about 1233 / 4096),
// corrected by one comparison with the power of ten.
inline unsigned decimal_digits(uint64_t v) {
    struct powers_of_ten {
        uint64_t at[20] = {};
        constexpr powers_of_ten() {
            uint64_t x = 1;
            for (uint64_t& p : at) {
                p = x;
                x *= 10; // wraps after the last, unused
            }
        }
    };
    static constexpr powers_of_ten powers;
    if (v < 10) return 1;
    const unsigned t = unsigned(64 - __builtin_clzll(v)) * 1233 >> 12;
    return t + unsigned(v >= powers.at[t]);
}

// Writes the two digits of v (below 100) at d.
inline void write_digit_pair(char* d, uint32_t v) { std::memcpy(d, digit_pairs + 2 * v, 2); }

// Writes the eight digits of v (below 10^8, leading zeros included) at d: two halves, each
// split in two, so that the divisions form short chains side by side.
inline void write_eight_digits(char* d, uint32_t v) {
    const uint32_t high = v / 10000, low = v % 10000;
    write_digit_pair(d, high / 100);
    write_digit_pair(d + 2, high % 100);
    write_digit_pair(d + 4, low / 100);
    write_digit_pair(d + 6, low % 100);
}

// Writes v in decimal at d (room for 20 bytes); returns the end.
inline char* write_decimal(char* d, uint64_t v) {
    const unsigned n = decimal_digits(v);
    char* p = d + n;
    if (v >= 100000000) {
        // Eight digits at a time from the end, each group from a 32-bit remainder.
        uint64_t rest = v / 100000000;
        p -= 8;
        write_eight_digits(p, uint32_t(v - rest * 100000000));
        if (rest >= 100000000) {
            const uint64_t top = rest / 100000000; // at most 1844
            p -= 8;
            write_eight_digits(p, uint32_t(rest - top * 100000000));
            rest = top;
        }
        v = rest;
    }
    uint32_t w = uint32_t(v); // below 10^8
    while (w >= 100) {
        p -= 2;
        write_digit_pair(p, w % 100);
        w /= 100;
    }
    if (w >= 10)
        write_digit_pair(p - 2, w);
    else
        p[-1] = char('0' + w);
    return d + n;
}

// A growable in-memory output stream. Writes on a stream that is not good are ignored;
// running out of memory (or past 4 GiB, which no length of the system can carry) sets bad.
class byte_ostream {
public:
    static constexpr size_t max_size = 0xFFFFFFFFu;

    byte_ostream() = default;
    byte_ostream(const byte_ostream&) = delete;
    byte_ostream& operator=(const byte_ostream&) = delete;
    ~byte_ostream() {
        if (mapped_) {
            unmap(buf_, cap_);
        } else {
            std::free(buf_);
            if (cap_ >= mapped_buffer_min) freed_large_to_malloc();
        }
    }

    bool good() const { return state_ == stream_good; }
    bool eof() const { return (state_ & stream_eof) != 0; }
    bool fail() const { return (state_ & (stream_fail | stream_bad)) != 0; }
    bool bad() const { return (state_ & stream_bad) != 0; }
    uint8_t rdstate() const { return state_; }
    void setstate(uint8_t bits) { state_ |= bits; }
    void clear(uint8_t bits = stream_good) { state_ = bits; }

    const char* data() const { return buf_; }
    size_t size() const { return size_; }
    std::string_view view() const { return {buf_, size_}; }
    std::string str() const { return std::string(buf_ ? buf_ : "", size_); }

    void put(char c) {
        if (size_ < cap_ && state_ == stream_good) {
            buf_[size_++] = c;
            return;
        }
        write(&c, 1);
    }
    void write(const void* p, size_t n) {
        if (state_ != stream_good || n == 0) return;
        if (n > cap_ - size_) return write_growing(static_cast<const char*>(p), n);
        copy_bytes(buf_ + size_, static_cast<const char*>(p), n);
        size_ += n;
    }
    void write(std::string_view s) { write(s.data(), s.size()); }
    // Unsigned decimal text, written in place.
    void write_uint(uint64_t v) {
        if (char* p = claim(20)) commit(size_t(write_decimal(p, v) - p));
    }
    byte_ostream& operator<<(std::string_view s) {
        write(s);
        return *this;
    }
    byte_ostream& operator<<(char c) {
        put(c);
        return *this;
    }
    // Room for n more bytes at the end, written through the pointer and then taken in by
    // commit; null when the stream is not good or the room cannot be had (bad set).
    char* claim(size_t n) {
        if (state_ != stream_good || !reserve(n)) return nullptr;
        return buf_ + size_;
    }
    // Takes in n bytes written through claim's pointer (n at most what was claimed).
    void commit(size_t n) { size_ += n; }
    // Replaces n bytes already written at offset at (nothing when they were not written).
    void overwrite(size_t at, const void* p, size_t n) {
        if (at <= size_ && n <= size_ - at) std::memcpy(buf_ + at, p, n);
    }
    // Ensures room for n more bytes; false (bad set) when that cannot be had.
    bool reserve(size_t n) { return n <= cap_ - size_ || grow(n); }
    // Drops the content and the state; the storage stays for reuse.
    void reset() {
        size_ = 0;
        state_ = stream_good;
    }

private:
    // Copies n > 0 bytes; the short pieces most texts are made of without a library call,
    // in two overlapping moves that read and write only those n bytes.
    static void copy_bytes(char* d, const char* s, size_t n) {
        if (n > 16) {
            std::memcpy(d, s, n);
        } else if (n >= 8) {
            uint64_t head, tail;
            std::memcpy(&head, s, 8);
            std::memcpy(&tail, s + n - 8, 8);
            std::memcpy(d, &head, 8);
            std::memcpy(d + n - 8, &tail, 8);
        } else if (n >= 4) {
            uint32_t head, tail;
            std::memcpy(&head, s, 4);
            std::memcpy(&tail, s + n - 4, 4);
            std::memcpy(d, &head, 4);
            std::memcpy(d + n - 4, &tail, 4);
        } else {
            d[0] = s[0];
            if (n > 1) d[1] = s[1];
            if (n > 2) d[2] = s[2];
        }
    }
    // Appends through a larger buffer; p may point into the current one.
    void write_growing(const char* p, size_t n) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(p),
                        base = reinterpret_cast<uintptr_t>(buf_);
        const bool own = buf_ && at >= base && at - base < cap_;
        const size_t offset = own ? size_t(p - buf_) : 0;
        if (!grow(n)) return;
        std::memcpy(buf_ + size_, own ? buf_ + offset : p, n);
        size_ += n;
    }
    // Makes room for n more bytes (the buffer grows by half, or to what is needed); sets bad
    // when that cannot be had. Large buffers grow in place where the system can remap them.
    // Out of line, so that the writes that call it stay small enough to inline.
    bool grow(size_t n);
    bool grow_heap(size_t next);
    // Buffers from this size on are mapped from the system where it offers large pages (see
    // byte_stream.cpp); smaller ones, and all where it does not, come from malloc.
    static constexpr size_t mapped_buffer_min = size_t(2) << 20;
    bool grow_mapped(size_t next);
    static void unmap(char* buf, size_t length) noexcept;
    static void freed_large_to_malloc() noexcept;

    char* buf_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
    uint8_t state_ = stream_good;
    bool mapped_ = false; // buf_ is a mapping of cap_ bytes, not a malloc block
};

} // namespace zq::encoding
