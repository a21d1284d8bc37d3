// Builds a stage's input list holding references of its own to borrowed samples.
#ifndef QUORVANE_TESTS_VOICE_AUDIO_INPUT_LIST_H_
#define QUORVANE_TESTS_VOICE_AUDIO_INPUT_LIST_H_

#include <initializer_list>

#include "voice/audio/audio_stage.h"

namespace audio {

inline InputList InputsOf(std::initializer_list<AudioSample*> samples) {
  InputList list;
  for (AudioSample* s : samples) list.emplace_back(SampleRef::Share(s), nullptr);
  return list;
}

}  // namespace audio

#endif  // QUORVANE_TESTS_VOICE_AUDIO_INPUT_LIST_H_
