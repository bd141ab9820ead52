// in_place_reader: the base of the text decoders that read the input stream's bytes in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_stream.h"
#include "base/errors.h"
#include "value/zq_data.h"

namespace zq::encoding {

// Reads through a pointer over the stream's bytes and hands the position reached back to the
// stream at the end, with the states a reading through the stream would have left.
class in_place_reader {
protected:
    explicit in_place_reader(byte_istream& in)
        : in_(in), p_(in.current()), end_(in.data() + in.size()) {}

    // Reads the root value into target with read() -> error code, unless the stream has failed
    // already (then target is cleared and the code is ZQDATA_E_STREAM).
    template <class Read> uint32_t read_root(zq_data& target, Read read) {
        if (!in_.good()) {
            target.reset();
            in_.get(); // fails as any read would
            return ZQDATA_E_STREAM;
        }
        const uint32_t rc = read();
        in_.seek(size_t(p_ - in_.data()));
        if (at_end_) in_.setstate(stream_eof | (rc == ZQDATA_OK ? 0 : stream_fail));
        if (rc == ZQDATA_E_STREAM) in_.setstate(stream_fail);
        return rc;
    }

    // Takes the decimal digits at the read position into m, which holds the value of the taken
    // digits before them; false when the number passes limit (the digits are taken all the
    // same, and m then means nothing).
    bool take_digits(uint64_t& m, uint64_t limit, uint32_t taken) {
        // Nineteen digits always fit in 64 bits: those go without a range check.
        const ptrdiff_t unchecked = ptrdiff_t(19) - ptrdiff_t(taken);
        const char* const fast_end = end_ - p_ > unchecked ? p_ + unchecked : end_;
        const char* p = p_;
        uint64_t v = m;
        while (p != fast_end && unsigned(*p - '0') < 10) v = v * 10 + unsigned(*p++ - '0');
        bool overflow = v > limit;
        for (; p != end_ && unsigned(*p - '0') < 10; ++p) {
            const unsigned d = unsigned(*p - '0');
            if (v > (limit - d) / 10)
                overflow = true;
            else if (!overflow)
                v = v * 10 + d;
        }
        p_ = p;
        if (p_ == end_) at_end_ = true;
        m = v;
        return !overflow;
    }

    byte_istream& in_;
    const char* p_;
    const char* end_;
    bool at_end_ = false; // a read found no byte left
};

} // namespace zq::encoding
