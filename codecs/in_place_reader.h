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

    byte_istream& in_;
    const char* p_;
    const char* end_;
    bool at_end_ = false; // a read found no byte left
};

} // namespace zq::encoding
