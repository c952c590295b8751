// The hardware version in the handset, written and read back: by the board test and by the
// Write H/W version item.
#pragma once

// STORE SERIAL NUMBER with the station's hardware-version text (up to its terminator, at most 8
// characters; the terminator is not sent). The answer goes to `downlinkdata` (256 bytes).
// True when the handset answered.
bool write_hw_version(unsigned char *downlinkdata);
// READ SERIAL NUMBER with its one request byte; the answer, the version's text first, goes to
// `downlinkdata` (256 bytes). True when the handset answered.
bool read_hw_version(unsigned char request, unsigned char *downlinkdata);
