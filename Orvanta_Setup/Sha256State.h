#pragma once
// SHA-256 whose running state can be written down and taken up again later, so that hashing a
// file may stop with the program and continue where it stopped. No Qt in it. libcrypto is loaded
// when the first state is made, as for Sha256Digest.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class Sha256State
{
public:
    // What continues a digest: the eight chaining words after a whole number of 64-byte blocks.
    struct Saved
    {
        std::array<std::uint32_t, 8> words{};
        std::uint64_t bytes = 0; // a multiple of 64

        bool operator==(const Saved&) const = default;
    };

    Sha256State();
    ~Sha256State();
    Sha256State(Sha256State&&) noexcept;
    Sha256State& operator=(Sha256State&&) noexcept;

    // False when libcrypto cannot be loaded or lacks the functions; then nothing else may be called.
    bool isUsable() const;
    // Starts again from nothing.
    void reset();
    // Continues from `saved`; false (and a fresh state) when it is not a block boundary.
    bool restore(const Saved& saved);
    void update(const void* data, std::size_t size);
    std::uint64_t bytes() const { return m_bytes; }
    // The state, when everything hashed so far fills whole blocks.
    std::optional<Saved> save() const;
    // The digest of everything so far, as 64 lower-case hexadecimal digits; the state goes on.
    std::string hex() const;

    static constexpr std::size_t blockSize = 64;

private:
    struct Context;
    std::unique_ptr<Context> m_context;
    std::uint64_t m_bytes = 0;
};
