// The functions of the reader library, as the service loads them and as both of this
// project's reader libraries (the simulator and the PC/SC one) export them, and their C types.
// Every function returns a status (tolvane/status.h); ZQ_OK is success. Their export names are
// listed in tolvane/exports.txt, from which the export files are generated.
#ifndef VYK_TOLVANE_TOLVANE_H_
#define VYK_TOLVANE_TOLVANE_H_

#include <cstdint>

// The library's calling convention: stdcall on Windows (the .def file keeps the names
// undecorated there), the C convention elsewhere.
#if defined(_WIN32)
#define TOLVANE_CALL __stdcall
#define TOLVANE_EXPORT
#else
#define TOLVANE_CALL
#define TOLVANE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

TOLVANE_EXPORT std::int32_t TOLVANE_CALL ReaderOpen(void);
TOLVANE_EXPORT std::int32_t TOLVANE_CALL ReaderClose(void);
// sak: 1 byte, uid: 10 bytes, uid_len: 1 byte.
TOLVANE_EXPORT std::int32_t TOLVANE_CALL GetCardIdEx(std::uint8_t* sak, std::uint8_t* uid,
                                                     std::uint8_t* uid_len);
TOLVANE_EXPORT std::int32_t TOLVANE_CALL GetLastCardIdEx(std::uint8_t* sak, std::uint8_t* uid,
                                                         std::uint8_t* uid_len);
TOLVANE_EXPORT std::int32_t TOLVANE_CALL GetQuorinCardType(std::uint8_t* card_type);
// data_out: 16 bytes; key: 6 bytes.
TOLVANE_EXPORT std::int32_t TOLVANE_CALL BlockRead_PK(  // NOLINT(readability-identifier-naming)
    std::uint8_t* data_out, std::int32_t block_address, std::int32_t auth_mode,
    const std::uint8_t* key);
// data: 16 bytes (a tag page takes the first 4); key: 6 bytes.
TOLVANE_EXPORT std::int32_t TOLVANE_CALL BlockWrite_PK(  // NOLINT(readability-identifier-naming)
    const std::uint8_t* data, std::int32_t block_address, std::int32_t auth_mode,
    const std::uint8_t* key);
TOLVANE_EXPORT std::int32_t TOLVANE_CALL ReaderUISignal(std::int32_t light_mode,
                                                        std::int32_t sound_mode);
TOLVANE_EXPORT std::int32_t TOLVANE_CALL ReaderKeyWrite(const std::uint8_t* key,
                                                        std::uint8_t key_index);

}  // extern "C"

namespace tolvane {

// The functions' types, as the service looks them up.
using OpenFn = decltype(ReaderOpen);
using CloseFn = decltype(ReaderClose);
using CardIdFn = decltype(GetCardIdEx);
using CardTypeFn = decltype(GetQuorinCardType);
using ReadBlockFn = decltype(BlockRead_PK);
using WriteBlockFn = decltype(BlockWrite_PK);
using UiSignalFn = decltype(ReaderUISignal);
using StoreReaderKeyFn = decltype(ReaderKeyWrite);

}  // namespace tolvane

#endif  // VYK_TOLVANE_TOLVANE_H_
