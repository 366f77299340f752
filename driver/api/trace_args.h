// How J2534 values are handed to the trace's C formats. Values travel as
// 32 bits, so "%ld" prints the low 32 bits as a signed number and "%lu" and
// "%08lX" as an unsigned one, on every build; addresses print whole.
#pragma once

#include <cstdint>

namespace tarvik {

template <typename T>
long SignedArg(T value) {
  return static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

template <typename T>
unsigned long UnsignedArg(T value) {
  return static_cast<unsigned long>(static_cast<uint32_t>(value));
}

// For "0x%08jX": every bit of the address, never cut to 32.
inline uintmax_t AddressArg(const void* pointer) {
  return static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace tarvik
