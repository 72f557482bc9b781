/*
 * Sets up a libmpg123 handle in steps chained through bOk: parameters, then the optional feed
 * pool, then the output format table. The first failing step deletes the handle and returns null.
 */
#include "LiveMp3Handle.h"

mpg123_handle* CreateLiveMp3Handle(long nRate, int nFeedPoolBuffers, int nFeedBufferBytes) {
    mpg123_init();  // a no-op on current versions, needed by older ones
    int nError = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &nError);
    if (h == nullptr) {
        return nullptr;
    }
    bool bOk = mpg123_param(h, MPG123_FLAGS, MPG123_QUIET, 0) == MPG123_OK &&
               mpg123_param(h, MPG123_RESYNC_LIMIT, -1, 0) == MPG123_OK;
    if (bOk && nFeedPoolBuffers > 0) {
        bOk = mpg123_param(h, MPG123_FEEDPOOL, nFeedPoolBuffers, 0) == MPG123_OK &&
              mpg123_param(h, MPG123_FEEDBUFFER, nFeedBufferBytes, 0) == MPG123_OK;
    }
    // Clearing every format first means the loop below leaves stereo s16 as the only output
    // encoding at each rate the library lists.
    bOk = bOk && mpg123_format_none(h) == MPG123_OK;
    const long* anRates = nullptr;
    size_t nRates = 0;
    mpg123_rates(&anRates, &nRates);
    for (size_t i = 0; bOk && i < nRates; ++i) {
        bOk = mpg123_format(h, anRates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK;
    }
    bOk = bOk && mpg123_format_support(h, nRate, MPG123_ENC_SIGNED_16) != 0;
    if (!bOk) {
        mpg123_delete(h);
        return nullptr;
    }
    return h;
}
