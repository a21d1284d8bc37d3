// The stage framework: sources produce samples, sinks consume them,
// transformers are both. Samples move by push (a source hands a sample to
// each of its sinks) or by pull (a sink asks each of its sources); a source
// or a sink may own one worker thread that drives the graph.
#ifndef QUORVANE_VOICE_AUDIO_AUDIO_STAGE_H_
#define QUORVANE_VOICE_AUDIO_AUDIO_STAGE_H_

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "voice/audio/audio_sample.h"
#include "voice/audio/auto_reset_event.h"
#include "voice/audio/trace_user.h"

namespace audio {

class AudioSourceListener;
class AudioSinkListener;

// Samples with the source each came from; the list owns one reference to each.
using InputList = std::vector<std::pair<SampleRef, AudioSinkListener*>>;

// What a sink holds of each of its sources.
class AudioSinkListener {
 public:
  virtual ~AudioSinkListener() = default;
  // |*out| receives a sample or stays empty.
  virtual int GiveNextAudioSample(SampleRef* out, AudioSourceListener* requester);
};

// What a source holds of each of its sinks.
class AudioSourceListener {
 public:
  virtual ~AudioSourceListener() = default;
  // |sample| may be null; the callee takes its own reference when it keeps it.
  virtual int TakeNextAudioSample(AudioSample* sample, AudioSinkListener* from);
};

// The stages one stage calls out to. No lock of the list is held while a
// stage is called: the callee may call back into this stage, or into a stage
// that calls this one from another thread, and a lock held across the call
// would order the two stages' locks both ways. Instead each call-out is
// marked, and Remove waits until no other thread is calling the removed
// stage: once Disconnect returns, the stage is not called again and may go.
// A stage removed while a call-out is under way is skipped if not yet called.
template <typename T>
class CalloutList {
 public:
  void Add(T* item);
  void Remove(T* item);
  // Calls |call|(item) for every item but |except|.
  template <typename F>
  void ForEach(T* except, F&& call);

 private:
  struct Busy {
    T* item;
    std::thread::id thread;
  };
  bool CalledElsewhere(T* item) const;

  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<T*> items_;
  std::vector<Busy> busy_;
};

class AudioSource : public AudioSinkListener, public virtual TraceUser {
 public:
  AudioSource();
  ~AudioSource() override;

  int GiveNextAudioSample(SampleRef* out, AudioSourceListener* requester) override;

  virtual int StartSourceThread();
  virtual int StopSourceThread();
  virtual int SourceThreadStarted() { return 0; }
  virtual int SourceThreadStopped() { return 0; }
  virtual int SourceStarted() { return 0; }
  virtual int SourceStopped() { return 0; }
  // Makes a sample of |bytes| and pushes it to every sink.
  virtual int PushData(const uint8_t* bytes, int32_t length);
  virtual int GenerateDataFrom(SampleRef* /*out*/, const uint8_t* /*bytes*/, int32_t /*length*/) {
    return 0;
  }
  virtual int GenerateData(SampleRef* out, AudioSourceListener* requester);

  int StartSource();
  int StopSource();

  void AddSink(AudioSourceListener* sink);
  void RemoveSink(AudioSourceListener* sink);

  bool source_running() const { return bSourceRunning.load(); }
  bool source_thread_running() const { return bSourceThreadRunning.load(); }

 protected:
  // Ends a thread still running before the derived parts go away; called by
  // the destructors of stages that own threads.
  void EndSourceThread();
  bool stop_requested() const { return stop_request_.load(); }
  // Pushes |sample| (may be null) to every sink.
  void DeliverToSinks(AudioSample* sample, AudioSourceListener* except);

  std::recursive_mutex sourceStateMutex;
  std::atomic<bool> bSourceRunning{false};
  std::atomic<bool> bSourceThreadRunning{false};

 private:
  void SourceThreadProc();

  CalloutList<AudioSourceListener> sinks_;
  std::recursive_mutex sourceStartStopMutex;
  std::atomic<bool> stop_request_{true};
  AutoResetEvent sourceThreadStartEvent;
  AutoResetEvent sourceThreadStopEvent;
  std::thread thread_;
  bool thread_recorded_ = false;
};

class AudioSink : public AudioSourceListener, public virtual TraceUser {
 public:
  AudioSink();
  ~AudioSink() override;

  int TakeNextAudioSample(AudioSample* sample, AudioSinkListener* from) override;

  virtual int StartSinkThread();
  virtual int StopSinkThread();
  virtual int SinkThreadStarted() { return 0; }
  virtual int SinkThreadStopped() { return 0; }
  virtual int SinkStarted() { return 0; }
  virtual int SinkStopped() { return 0; }
  virtual int RenderAudioSamples(InputList& inputs);

  int StartSink();
  int StopSink();

  void AddSource(AudioSinkListener* source);
  void RemoveSource(AudioSinkListener* source);

  bool sink_running() const { return bSinkRunning.load(); }
  bool sink_thread_running() const { return bSinkThreadRunning.load(); }

 protected:
  void EndSinkThread();
  bool sink_stop_requested() const { return stop_request_.load(); }
  // Pulls one sample from every source except |except| into |inputs|.
  void PullFromSources(InputList& inputs, AudioSinkListener* except);

  std::recursive_mutex sinkStateMutex;
  std::atomic<bool> bSinkRunning{false};
  std::atomic<bool> bSinkThreadRunning{false};

 private:
  void SinkThreadProc();

  CalloutList<AudioSinkListener> sources_;
  std::recursive_mutex sinkStartStopMutex;
  std::atomic<bool> stop_request_{true};
  AutoResetEvent sinkThreadStartEvent;
  AutoResetEvent sinkThreadStopEvent;
  std::thread thread_;
  bool thread_recorded_ = false;
};

class AudioTransformer : public AudioSource, public AudioSink {
 public:
  AudioTransformer() = default;

  virtual int TransformStarted() { return 0; }
  virtual int TransformStopped() { return 0; }
  virtual int TransformAudioSamples(InputList& inputs, SampleRef* out);

  // The push path through the transformer.
  int RenderAudioSamples(InputList& inputs) override;
  // The pull path through the transformer.
  int GenerateData(SampleRef* out, AudioSourceListener* requester) override;

  int StartTransform();
  int StopTransform();

  AudioSourceListener* sink_part() { return this; }
  AudioSinkListener* source_part() { return this; }

 protected:
  // A pool sample with |format|, or none.
  SampleRef NewSample(const WaveFormat& format);
};

template <typename T>
void CalloutList<T>::Add(T* item) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(items_.begin(), items_.end(), item) == items_.end()) items_.push_back(item);
}

template <typename T>
bool CalloutList<T>::CalledElsewhere(T* item) const {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(busy_.begin(), busy_.end(),
                     [&](const Busy& b) { return b.item == item && b.thread != self; });
}

template <typename T>
void CalloutList<T>::Remove(T* item) {
  std::unique_lock<std::mutex> lock(mutex_);
  items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
  // A call-out on this very thread is one we are inside of: it finishes
  // after we return, and the caller knows it.
  idle_.wait(lock, [&] { return !CalledElsewhere(item); });
}

template <typename T>
template <typename F>
void CalloutList<T>::ForEach(T* except, F&& call) {
  // A stage has a few neighbours: the copy lives on the stack, so that the
  // audio threads allocate nothing per frame.
  constexpr size_t kOnStack = 8;
  std::array<T*, kOnStack> on_stack;
  std::vector<T*> on_heap;
  std::span<T* const> snapshot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.size() <= kOnStack) {
      std::copy(items_.begin(), items_.end(), on_stack.begin());
      snapshot = std::span<T* const>(on_stack.data(), items_.size());
    } else {
      on_heap = items_;
      snapshot = on_heap;
    }
  }
  const std::thread::id self = std::this_thread::get_id();
  for (T* item : snapshot) {
    if (item == except) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (std::find(items_.begin(), items_.end(), item) == items_.end()) continue;
      busy_.push_back(Busy{item, self});
    }
    struct Done {
      CalloutList* list;
      T* item;
      std::thread::id self;
      ~Done() {
        std::lock_guard<std::mutex> lock(list->mutex_);
        auto& busy = list->busy_;
        for (auto it = busy.end(); it != busy.begin();) {
          --it;
          if (it->item == item && it->thread == self) {
            busy.erase(it);
            break;
          }
        }
        list->idle_.notify_all();
      }
    } done{this, item, self};
    call(item);
  }
}

// Links |source| to |sink| on both sides; links already present stay single.
void Connect(AudioSource* source, AudioSink* sink);
void Disconnect(AudioSource* source, AudioSink* sink);

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_AUDIO_STAGE_H_
