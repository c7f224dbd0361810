"""typelib_without_time.py TLB: takes the build's time out of a type library widl wrote.

widl stores two items of custom data in every type library: the text "Created by WIDL version V at
<ctime>" and the same time as a 4-byte integer (VT_UI4). Both become the time 0 (the text
"Thu Jan  1 00:00:00 1970", the integer 0), so that one source gives one library whenever it is
built. The file is rewritten in place; anything else is left as widl wrote it. Fails if the text or
the integer is not found, so that a widl that writes them otherwise is noticed."""

import calendar
import re
import struct
import sys
import time

path = sys.argv[1]
data = bytearray(open(path, "rb").read())
stamp = re.search(rb"Created by WIDL version [^ ]+ at ([A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d \d{4})\n",
                  data)
if not stamp:
    sys.exit(f"{path}: no \"Created by WIDL version ... at ...\" text")
written = stamp.group(1).decode()
fixed = time.strftime("%a %b %e %H:%M:%S %Y", time.gmtime(0)).encode()
if stamp.group(1) == fixed:
    sys.exit(0)  # done before
data[stamp.start(1):stamp.end(1)] = fixed
# ctime() wrote local time: the integer lies within a day of the text read as UTC.
approximate = calendar.timegm(time.strptime(written, "%a %b %d %H:%M:%S %Y"))
integers = [match.start() + 2 for match in re.finditer(rb"\x13\x00....", data, re.S)
            if abs(struct.unpack_from("<I", data, match.start() + 2)[0] - approximate) <= 86400]
if len(integers) != 1:
    sys.exit(f"{path}: expected one VT_UI4 time near {written}, found {len(integers)}")
struct.pack_into("<I", data, integers[0], 0)
open(path, "wb").write(data)
