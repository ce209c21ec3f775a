/* Fuzz targets: reading typed values from the fuzzer's bytes. Past the end
 * of the input every value reads as zero bytes, so any input is usable. */
#ifndef FUZZ_INPUT_H
#define FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    template <class T> T take()
    {
        T value{};
        unsigned char bytes[sizeof(T)] = {};
        const std::size_t n = size_ < sizeof(T) ? size_ : sizeof(T);
        if (n)
            std::memcpy(bytes, data_, n);
        std::memcpy(&value, bytes, sizeof(T));
        data_ += n;
        size_ -= n;
        return value;
    }
    /* Bytes up to the next NUL (taken too) or the end. */
    std::string text()
    {
        const void *nul = size_ ? std::memchr(data_, 0, size_) : nullptr;
        const std::size_t n = nul ? static_cast<const std::uint8_t *>(nul) - data_ : size_;
        std::string s(reinterpret_cast<const char *>(data_), n);
        const std::size_t used = nul ? n + 1 : n;
        data_ += used;
        size_ -= used;
        return s;
    }
    const std::uint8_t *rest() const { return data_; }
    std::size_t left() const { return size_; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
};

/* Ends the run with a message the fuzzer keeps with the input. */
[[noreturn]] void fuzzFail(const char *what, ...);

#endif /* FUZZ_INPUT_H */
