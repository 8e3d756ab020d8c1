// PLACEHOLDER: the ping cycle is written with its own change.
#include "service/Unit1.h"

void TKorvane::Timer1Timer(TObject*) {}
void TKorvane::ICMPReply(TComponent*, const TReplyStatus&) {}
