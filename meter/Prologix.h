// What the meter says to a Prologix GPIB adapter (GPIB-ETHERNET on TCP, GPIB-USB on a serial
// line), in controller mode: lines that begin with "++" are the adapter's own commands, every
// other line is data for the addressed instrument. The adapter ends a line at an unescaped CR
// or LF, so data carrying ESC, '+', CR or LF has ESC before each. Pure.
#pragma once

#include "meter/Resource.h"

#include <chrono>
#include <string>
#include <string_view>

namespace meter::prologix {

// `data` with ESC before each ESC, '+', CR and LF, so that the adapter passes it on whole.
std::string Escape(std::string_view data);

// The ++eos code that appends `terminator` to each message the adapter sends the instrument: 0
// CR LF, 1 CR, 2 LF; 3 (nothing appended) for another, which then goes as data.
int EosCode(std::string_view terminator);

// "++addr PRIMARY" and, for a resource with a secondary address, " 96+SECONDARY", with its LF.
std::string AddressLine(const Resource &resource);

// The adapter's read timeout for a Meter whose calls each have `timeout`: half of it, 1 to
// 3000 ms as ++read_tmo_ms takes. A read that outlives it is asked again; a device clear waits
// at most this long for a read in progress to end.
std::chrono::milliseconds ReadTimeout(std::chrono::milliseconds timeout);

// The lines that set the adapter up for `resource`, before ++ver: no saving of the
// configuration, controller mode, no read after each write, EOI with each message's last byte,
// `terminator` appended (EosCode), nothing added to replies, the address and the read timeout.
std::string SetupLines(const Resource &resource, std::string_view terminator,
                       std::chrono::milliseconds readTimeout);

} // namespace meter::prologix
