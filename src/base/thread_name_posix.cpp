/*
 * Hands the name to pthread_setname_np for the calling thread itself.
 */
#include "base/thread_name.h"

#include <pthread.h>

namespace orvidane {

void set_current_thread_name(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace orvidane
