/* SPDX-License-Identifier: MIT */
/* The lean reference for a listing over a PC/SC reader: the same run as
 * the tool makes through libpasori on an RC-S300 (or a plain PC/SC Part 3
 * reader), written straight on pcsc-lite with the same APDUs, no library
 * of ours and no checks beyond the status words and sizes.
 * bench/pcsc_listing.sh times it beside the tool.
 *
 *   pcsc_reference_listing READER   (the whole name, or "pcsc:" and it)
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <winscard.h>

static SCARDHANDLE card;
static DWORD protocol;

/* Sends N bytes of APDU; the answer's size, or 0 on any failure. */
static DWORD send_apdu(const uint8_t *apdu, DWORD n, uint8_t *answer) {
  DWORD size = 300;
  const SCARD_IO_REQUEST *pci =
      protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
  if (SCardTransmit(card, pci, apdu, n, NULL, answer, &size) != SCARD_S_SUCCESS)
    return 0;
  return size;
}

static void session_step(uint8_t object) {
  uint8_t apdu[] = {0xFF, 0xC2, 0x00, 0x00, 0x02, object, 0x00, 0x00};
  uint8_t answer[300];
  send_apdu(apdu, sizeof apdu, answer);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: pcsc_reference_listing READER\n");
    return 2;
  }
  const char *name = argv[1];
  if (strncmp(name, "pcsc:", 5) == 0) name += 5;
  SCARDCONTEXT context;
  char readers[4096];
  DWORD size = sizeof readers;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, NULL, NULL, &context) !=
          SCARD_S_SUCCESS ||
      SCardListReaders(context, NULL, readers, &size) != SCARD_S_SUCCESS) {
    puts("error");
    return 255;
  }
  const char *reader = readers;
  while (*reader && strncmp(reader, name, strlen(name)) != 0)
    reader += strlen(reader) + 1;
  if (!*reader || SCardConnect(context, reader, SCARD_SHARE_SHARED,
                               SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                               &protocol) != SCARD_S_SUCCESS) {
    puts("error");
    return 255;
  }
  sleep(1);
  SCardBeginTransaction(card);
  session_step(0x81);
  session_step(0x83);
  session_step(0x84);
  static const uint8_t switch_protocol[] = {0xFF, 0xC2, 0x00, 0x02, 0x04,
                                            0x8F, 0x02, 0x03, 0x00, 0x00};
  uint8_t answer[300];
  send_apdu(switch_protocol, sizeof switch_protocol, answer);
  static const uint8_t polling[] = {0xFF, 0xC2, 0x00, 0x01, 0x0F, 0x5F, 0x46,
                                    0x04, 0xA0, 0x86, 0x01, 0x00, 0x95, 0x06,
                                    0x06, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
  DWORD n = send_apdu(polling, sizeof polling, answer);
  /* C0 03 00 90 00 92 01 00 96 02 00 00 97 12, then the Polling answer. */
  if (n == 34 && answer[12] == 0x97 && answer[15] == 0x01) {
    uint8_t read[] = {0xFF, 0xC2, 0x00, 0x01, 0x19, 0x5F, 0x46, 0x04,
                      0x50, 0x08, 0x01, 0x00, 0x95, 0x10, 0x10, 0x06,
                      0,    0,    0,    0,    0,    0,    0,    0,
                      0x01, 0x0F, 0x09, 0x01, 0x80, 0x00, 0x00};
    for (int i = 0; i < 8; ++i) read[16 + i] = answer[16 + i]; /* the IDm */
    puts("*** Suica Value ***");
    for (uint32_t index = 0;; ++index) {
      read[29] = (uint8_t)(index & 0xFF);
      n = send_apdu(read, sizeof read, answer);
      /* ... 97 1D, the frame: 1D 07 IDm 00 00 01 and the block. */
      if (n != 45 || answer[13] != 0x1D || answer[24] != 0 || answer[25] != 0)
        break;
      const uint8_t *b = answer + 27;
      printf(
          "[%02d] : %02X %02X %02X%02X %02d/%02d/%02d %02X-%02X -> "
          "%02X-%02X        % 6d Yen        %02X%02X%02X%02X\n",
          (int)index, b[0], b[1], b[2], b[3], b[4] >> 1,
          ((b[4] & 1) << 3) | (b[5] >> 5), b[5] & 0x1F, b[6], b[7], b[8], b[9],
          b[10] | b[11] << 8, b[12], b[13], b[14], b[15]);
    }
  }
  session_step(0x83);
  session_step(0x82);
  SCardEndTransaction(card, SCARD_LEAVE_CARD);
  SCardDisconnect(card, SCARD_LEAVE_CARD);
  SCardReleaseContext(context);
  return 0;
}
