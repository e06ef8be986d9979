// The status list the binding names failures from: the NTSTATUS values
// the cryptography layer and the CNG stand-in answer, with the platform's
// published values, names and texts, grouped by severity.
#include "uKvBCryptH.h"

namespace Korvane {

// One string holds the whole list: adjacent literals join with no separator, so each entry but the
// last must end in its own CR LF, and an entry added at the end first needs one on the line before
// it. An entry is value, name and text. The text may take two lines when it opens with a title in
// braces, as for 0xC0000017, so a reader can't count on three lines per entry; a line starting
// with "0x" marks the next one. The top two bits give the group: 0x8000001A is 10, a warning. Zero
// appears twice, so a first-match search yields STATUS_SUCCESS.
const char NTSTATUSLIST[] =
    // Success.
    "0x00000000\r\nSTATUS_SUCCESS\r\nThe operation completed successfully.\r\n"
    "0x00000000\r\nSTATUS_WAIT_0\r\nThe caller specified WaitAny for WaitType and one of the dispatcher objects in "
    "the Object array has been set to the signaled state.\r\n"
    "0x00000103\r\nSTATUS_PENDING\r\nThe operation that was requested is pending completion.\r\n"
    // Informational.
    "0x40000000\r\nSTATUS_OBJECT_NAME_EXISTS\r\n{Object Exists}\r\nAn attempt was made to create an object but the "
    "object name already exists.\r\n"
    // Warning.
    "0x80000005\r\nSTATUS_BUFFER_OVERFLOW\r\n{Buffer Overflow}\r\nThe data was too large to fit into the specified "
    "buffer.\r\n"
    "0x8000001A\r\nSTATUS_NO_MORE_ENTRIES\r\n{No More Entries}\r\nNo more entries are available from an enumeration "
    "operation.\r\n"
    // Error.
    "0xC0000001\r\nSTATUS_UNSUCCESSFUL\r\n{Operation Failed}\r\nThe requested operation was unsuccessful.\r\n"
    "0xC0000008\r\nSTATUS_INVALID_HANDLE\r\nAn invalid HANDLE was specified.\r\n"
    "0xC000000D\r\nSTATUS_INVALID_PARAMETER\r\nAn invalid parameter was passed to a service or function.\r\n"
    "0xC0000017\r\nSTATUS_NO_MEMORY\r\n{Not Enough Quota}\r\nNot enough virtual memory or paging file quota is "
    "available to complete the specified operation.\r\n"
    "0xC0000023\r\nSTATUS_BUFFER_TOO_SMALL\r\n{Buffer Too Small}\r\nThe buffer is too small to contain the entry. "
    "No information has been written to the buffer.\r\n"
    "0xC000003E\r\nSTATUS_DATA_ERROR\r\n{Data Error}\r\nAn error occurred in reading or writing data.\r\n"
    "0xC00000BB\r\nSTATUS_NOT_SUPPORTED\r\nThe request is not supported.\r\n"
    "0xC0000206\r\nSTATUS_INVALID_BUFFER_SIZE\r\nThe size of the buffer is invalid for the specified operation.\r\n"
    "0xC0000225\r\nSTATUS_NOT_FOUND\r\nThe object was not found.\r\n"
    "0xC000A000\r\nSTATUS_INVALID_SIGNATURE\r\nThe cryptographic signature is invalid.\r\n"
    "0xC000A002\r\nSTATUS_AUTH_TAG_MISMATCH\r\nThe computed authentication tag did not match the input "
    "authentication tag.";

}  // namespace Korvane
