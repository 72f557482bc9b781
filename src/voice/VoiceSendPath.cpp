#include "VoiceSendPath.h"

// Until the send path is built, captured blocks go nowhere.
void OnCapturedBlock(CVoiceCapture&, const int16_t*, int) {}
