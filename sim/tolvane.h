// The nine reader functions the service loads from the Tolvane library, as the simulator
// exports them. Every function returns a status (sim/status.h); 0 is success.
#pragma once

#include <cstdint>

// The real library uses stdcall on Windows; the .def file keeps the names undecorated there.
#if defined(_WIN32)
#define TOLVANE_CALL __stdcall
#define TOLVANE_EXPORT
#else
#define TOLVANE_CALL
#define TOLVANE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

TOLVANE_EXPORT int32_t TOLVANE_CALL ReaderOpen(void);
TOLVANE_EXPORT int32_t TOLVANE_CALL ReaderClose(void);
// sak: 1 byte, uid: 10 bytes, uid_len: 1 byte; written only on success.
TOLVANE_EXPORT int32_t TOLVANE_CALL GetCardIdEx(uint8_t* sak, uint8_t* uid, uint8_t* uid_len);
TOLVANE_EXPORT int32_t TOLVANE_CALL GetLastCardIdEx(uint8_t* sak, uint8_t* uid, uint8_t* uid_len);
TOLVANE_EXPORT int32_t TOLVANE_CALL GetQuorinCardType(uint8_t* card_type);
// data_out: 16 bytes; key: 6 bytes.
TOLVANE_EXPORT int32_t TOLVANE_CALL BlockRead_PK(uint8_t* data_out, int32_t block_address,
                                                 int32_t auth_mode, const uint8_t* key);
// data: 16 bytes (a tag page takes the first 4); key: 6 bytes.
TOLVANE_EXPORT int32_t TOLVANE_CALL BlockWrite_PK(const uint8_t* data, int32_t block_address,
                                                  int32_t auth_mode, const uint8_t* key);
TOLVANE_EXPORT int32_t TOLVANE_CALL ReaderUISignal(int32_t light_mode, int32_t sound_mode);
TOLVANE_EXPORT int32_t TOLVANE_CALL ReaderKeyWrite(const uint8_t* key, uint8_t key_index);

}  // extern "C"
