/*
 * Wraps a pthread mutex of the adaptive type in the lock, try_lock and unlock calls that the
 * standard lock guards expect.
 */
#include "platform/adaptive_mutex.h"

namespace pw::platform {

AdaptiveMutex::AdaptiveMutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(&mutex_, &attributes);
  // The mutex keeps its type; the attributes matter only during initialisation.
  pthread_mutexattr_destroy(&attributes);
}

AdaptiveMutex::~AdaptiveMutex() { pthread_mutex_destroy(&mutex_); }

void AdaptiveMutex::lock() { pthread_mutex_lock(&mutex_); }
bool AdaptiveMutex::try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
void AdaptiveMutex::unlock() { pthread_mutex_unlock(&mutex_); }

}  // namespace pw::platform
