// The one block size of the whole audio path: the stream's callback, the mixer's
// pass, the file feed, the recorders and the views all work in blocks of this many
// frames.
#pragma once

constexpr int kBlockFrames = 512;
