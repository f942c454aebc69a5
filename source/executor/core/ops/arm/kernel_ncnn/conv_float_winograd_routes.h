// The Winograd routes of the channel-packed float engine: the runner of each, or null while its
// kernel is not in this build (the dispatch then refuses the route with 10001).
#pragma once

#define ZV_WINOGRAD63_RUN nullptr
#define ZV_WINOGRAD43_RUN nullptr
#define ZV_WINOGRAD63TO1_RUN nullptr
