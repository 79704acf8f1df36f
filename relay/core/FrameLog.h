// Log writers of the device frames exchanged with the IC and kiosk readers and the sign pad: each
// frame is dumped at level N, without its check byte, from a private copy in which card data, PIN
// data and the pad's encrypted working key are replaced by "*". Control frames are dumped as hex.
// The caller's bytes are never changed; the copy is zeroed before it is freed.
#pragma once

// One reader frame; direction 1 sent to the device ("요청"), 0 received ("응답"); deviceNo names
// the port's device in the title ("MSR1요청[카드암호화]"). A frame that does not start with STX or
// whose length is outside 6..2048 is not dumped: one level-E line records it.
void GFMsrQuarterMsg(const void* frame, int length, int direction, int deviceNo);

// One sign-pad frame; direction as above.
void GFPadQuarterMsg(const void* frame, int length, int direction);
