/* SPDX-License-Identifier: MIT */
/* libpasori: a small C interface to a contactless FeliCa reader.
 *
 * A reader is opened by name (see pasori_open), polled for a card, and the
 * card's blocks are read without encryption.  Every function may be called
 * from C or C++.
 */
#ifndef PASORI_H
#define PASORI_H

#include <stdint.h>

/* PASORI_VERSION_MAJOR, _MINOR, _PATCH and PASORI_CHECK_VERSION: the
 * version of this header. */
#include "pasori_version.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PASORI_BUILDING) && defined(__GNUC__)
#define PASORI_API __attribute__((visibility("default")))
#else
#define PASORI_API
#endif

/* An open reader.  Opaque. */
typedef struct pasori pasori;

/* A card found by felica_polling.  It is a single block from malloc that
 * owns nothing else: release it with free(), never through the library, so
 * that a caller in any language releases it as any other heap block, and
 * losing it leaks no reader state.  It must be released before the reader
 * it came from is closed. */
typedef struct felica felica;

/* Size in bytes of one FeliCa block. */
#define FELICA_BLOCK_SIZE 16

/* Opens the reader that NAME designates:
 *
 *   NAME                     reader
 *   an existing file's name  an emulated reader holding the card that the
 *                            card file describes (so a file called
 *                            "acr122_usb" wins over the reader), unless
 *                            pasori_list gave this process the name as a
 *                            reader's
 *   "pcsc"                   the first PC/SC reader holding a FeliCa card,
 *                            else the first PC/SC reader (through pcscd)
 *   "pcsc:NAME"              the first PC/SC reader whose name, as
 *                            pcsc_scan shows it, starts with NAME, such as
 *                            "pcsc:SONY FeliCa RC-S300"
 *   "rcs380_usb"             the first Sony RC-S380 on USB
 *   "rcs380_usb:BUS:DEVICE"  the RC-S380 at that bus and device number, as
 *                            lsusb shows them, such as "rcs380_usb:001:005"
 *   a libnfc connection      that reader, through libnfc (readers built on
 *   string                   NXP's PN53x chips): the name of one of
 *                            libnfc 1.8's drivers (pn53x_usb, acr122_usb,
 *                            acr122_pcsc, acr122s, arygon, pn532_uart,
 *                            pn532_spi, pn532_i2c, pn71xx) or "usb", alone
 *                            or followed by ':' and its parameters, such
 *                            as "pn532_uart:/dev/ttyUSB0", "pn53x_usb:" or
 *                            "acr122_usb"; never a name of the rows above
 *   anything else            a card file, so that a missing one is
 *                            reported as such
 *   NULL                     the reader that the environment variable
 *                            PASORI_READER names as above, when it is set
 *                            and not empty; else the first reader found, in
 *                            this order: libnfc's configured device
 *                            (LIBNFC_DEFAULT_DEVICE, then libnfc.conf and
 *                            its devices.d folder), a PC/SC reader holding
 *                            a FeliCa card, the first RC-S380 on USB, the
 *                            first PN53x reader that libnfc finds on USB,
 *                            the first PC/SC reader
 *
 * A name of a kind of reader that this build of the library cannot reach
 * is a card file, and the search skips it.  Returns NULL when no reader
 * can be opened, after writing one line saying why (for NULL, where it
 * looked) to standard error, or to the handler that
 * pasori_set_message_handler gives. */
PASORI_API pasori *pasori_open(const char *name);

/* Readies the reader for polling.  Returns 0 on success. */
PASORI_API int pasori_init(pasori *reader);

/* Closes the reader and releases it.  NULL is ignored. */
PASORI_API void pasori_close(pasori *reader);

/* One FeliCa Polling for SYSTEM_CODE (0xFF in either byte matches any),
 * with REQUEST_CODE and TIME_SLOT as the Polling command's own fields.
 * Returns the card that answered, or NULL when none did. */
PASORI_API felica *felica_polling(pasori *reader, uint16_t system_code,
                                  uint8_t request_code, uint8_t time_slot);

/* One Read Without Encryption of block BLOCK of service SERVICE_CODE.
 * MODE must be 0: it selects the two-byte block list element with access
 * mode 0, which names blocks 0 to 255; any other value fails.  On success
 * writes FELICA_BLOCK_SIZE bytes to DATA and returns 0; on any failure returns
 * non-zero and DATA holds nothing to rely on. */
PASORI_API int felica_read_without_encryption02(felica *card, int service_code,
                                                int mode, uint8_t block,
                                                uint8_t *data);

/* Added in libpasori 1.1 (version node PASORI_1.1). */

/* Writes the IDm (manufacture ID) of CARD's Polling answer to IDM: the
 * eight bytes that attendance, door and login systems use to tell cards
 * apart. */
PASORI_API void felica_get_idm(const felica *card, uint8_t idm[8]);

/* Writes the PMm (manufacture parameters: IC type and the card's answer
 * times) of CARD's Polling answer to PMM. */
PASORI_API void felica_get_pmm(const felica *card, uint8_t pmm[8]);

/* One FeliCa Request System Code.  Writes at most MAX of the card's system
 * codes to CODES, in the card's order, and returns how many the card holds
 * (which may be more than MAX); returns -1 when it fails.  CODES may be
 * NULL when MAX is 0. */
PASORI_API int felica_request_system_code(felica *card, uint16_t *codes,
                                          int max);

/* One FeliCa Request Service for COUNT (1 to 32) area or service codes in
 * NODES.  Writes each one's key version to KEY_VERSIONS, 0xFFFF where the
 * card has no such node.  Returns 0, or -1 when it fails or COUNT is out of
 * range. */
PASORI_API int felica_request_service(felica *card, int count,
                                      const uint16_t *nodes,
                                      uint16_t *key_versions);

/* One Read Without Encryption of COUNT blocks (1 to 15, what one answer
 * frame holds) of service SERVICE_CODE, the block numbers in BLOCKS (a
 * number above 255 takes the three-byte block list element).  Writes
 * FELICA_BLOCK_SIZE x COUNT bytes to DATA, in the order asked, and returns
 * 0; returns non-zero when the card refused (a block it lacks, or more
 * blocks than it reads in one command: that limit is the card's own and
 * differs between cards), did not answer, or COUNT is out of range.  A
 * reader whose answer holds fewer blocks (a PC/SC transparent session: 14)
 * gets the read as two commands; a PC/SC reader in the storage-card
 * commands reads one block of 0 to 255 and refuses more. */
PASORI_API int felica_read_blocks(felica *card, int service_code, int count,
                                  const uint16_t *blocks, uint8_t *data);

/* The three commands above, like felica_read_without_encryption02, are
 * sent again when the card does not answer or its answer is corrupted, up
 * to three times in all, and once only when the card refuses. */

/* Calls FOUND once for each reader that the library can reach now, in the
 * order of pasori_open's search, with a name that pasori_open takes:
 * "pcsc:" and the reader's full name, "rcs380_usb:BUS:DEVICE", or a libnfc
 * connection string such as "pn53x_usb:001:004".  Card files are not
 * listed.  Each name stays that reader's for the rest of the process:
 * pasori_open of it opens the reader, never a file of the same name.
 * CONTEXT is passed to FOUND as it is.  Returns how many readers
 * it reported: 0 when there are none, and then it writes nothing.  It
 * holds no reader when it returns. */
PASORI_API int pasori_list(void (*found)(const char *name, void *context),
                           void *context);

/* From now on, every line that the library would write to standard error
 * goes to HANDLER instead, with CONTEXT, as the message alone: without the
 * "pasori: " prefix and without a newline.  NULL restores standard error.
 * There is one handler for the whole process, not one per reader: a later
 * call replaces it.  HANDLER may be called from any thread that calls the
 * library, and may call the library itself.  Once this call has returned,
 * the handler it replaced is never called again (it waits for that
 * handler's calls in other threads to end), so its CONTEXT may be freed;
 * called from inside a handler, it does not wait. */
PASORI_API void pasori_set_message_handler(void (*handler)(const char *message,
                                                           void *context),
                                           void *context);

/* Added in libpasori 1.2 (version node PASORI_1.2): waiting for a card to
 * come and to go.  A wait sleeps on the reader, or polls it at an interval
 * short enough to find a card within a quarter of a second, and holds
 * nothing that keeps another program from the reader meanwhile: the PC/SC
 * transaction that a poll begins (it keeps a listing's exchanges together)
 * ends at the next wait, as at pasori_close.  So a program that keeps a
 * reader open should wait, or close it, between cards.  One reader handle
 * serves card after card, and a card still there after a wait is read on
 * (the next command takes it again). */

/* Waits until a card answers a Polling for SYSTEM_CODE (0xFFFF: any card)
 * and returns it as felica_polling does (release it with free()).
 * TIMEOUT_MS -1 waits without a limit, 0 polls once.  Returns NULL with
 * errno ETIMEDOUT when the time passed with no such card, ECANCELED when
 * pasori_cancel ended the wait, or another value (ENODEV, EIO, ...) when
 * the reader failed or went away, after one line saying why, as
 * pasori_open writes its lines. */
PASORI_API felica *felica_wait(pasori *reader, uint16_t system_code,
                               int timeout_ms);

/* Waits until CARD, which READER found, no longer answers: taken away, or
 * another card lies there now.  TIMEOUT_MS as for felica_wait.  Returns 0,
 * or -1 with errno ETIMEDOUT, ECANCELED or another value as felica_wait.
 * CARD is still the caller's to free. */
PASORI_API int felica_wait_removed(pasori *reader, felica *card,
                                   int timeout_ms);

/* Makes the wait in progress on READER return within 100 ms with errno
 * ECANCELED; with no wait in progress, the next wait on READER returns
 * ECANCELED at once (so that a signal landing just before a wait is not
 * lost).  Safe from any thread and from a signal handler: it only sets a
 * flag and writes to a pipe.  Leaves errno as it was. */
PASORI_API void pasori_cancel(pasori *reader);

/* The version of the library that runs, as text such as "1.2.0": it may be
 * newer than the header the program was built with (PASORI_VERSION_STRING).
 * The string is static; do not free it. */
PASORI_API const char *pasori_version(void);

#ifdef __cplusplus
}
#endif

#endif /* PASORI_H */
