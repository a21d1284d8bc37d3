// Sources, sinks and transformers: connections, threads and the two
// movement rules.
#include "voice/audio/audio_stage.h"

#include <algorithm>
#include <system_error>

namespace audio {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
}  // namespace

// The default answer to a pull is success with no sample; PullFromSources reads that as nothing
// this time and adds no entry.
int AudioSinkListener::GiveNextAudioSample(SampleRef* out, AudioSourceListener*) {
  out->reset();
  return 0;
}

int AudioSourceListener::TakeNextAudioSample(AudioSample*, AudioSinkListener*) { return 0; }

// ---- AudioSource ----

AudioSource::AudioSource() = default;

AudioSource::~AudioSource() {
  // The derived stage has already stopped its thread; this only reclaims
  // one that ended by itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void AudioSource::AddSink(AudioSourceListener* sink) { sinks_.Add(sink); }

void AudioSource::RemoveSink(AudioSourceListener* sink) { sinks_.Remove(sink); }

// On the pull path |except| is the requester, which gets the sample through its out parameter and
// would otherwise receive it twice. A null sample is passed on too: it still makes an AudioSink
// pull its other sources and render. The sinks' results are ignored.
void AudioSource::DeliverToSinks(AudioSample* sample, AudioSourceListener* except) {
  sinks_.ForEach(except,
                 [&](AudioSourceListener* sink) { sink->TakeNextAudioSample(sample, this); });
}

int AudioSource::StartSource() {
  Lock lock(sourceStateMutex);
  if (bSourceRunning || bSourceThreadRunning) return -10;
  if (SourceStarted() != 0) return -20;
  bSourceRunning = true;
  return 0;
}

// The running flag is cleared even when the hook fails, unlike in StopSink, and the hook runs even
// if the source was not started.
int AudioSource::StopSource() {
  Lock lock(sourceStateMutex);
  if (bSourceThreadRunning) return -10;
  int result = SourceStopped() != 0 ? -20 : 0;
  bSourceRunning = false;
  return result;
}

// Returns -10 when the source already runs in either mode, -20 when a thread is still recorded or
// cannot be created, and -30 when the start hook failed.
int AudioSource::StartSourceThread() {
  Lock lock(sourceStateMutex);
  if (bSourceRunning || bSourceThreadRunning) return -10;
  if (thread_recorded_) return -20;
  // A thread that ended by itself (failed hook or generator) is reclaimed.
  if (thread_.joinable()) thread_.join();
  // The events are reset only after the join: the old thread's last act is to set the stop event,
  // and that leftover signal would satisfy the next stop's wait too early.
  sourceThreadStartEvent.Reset();
  sourceThreadStopEvent.Reset();
  // The request stays set unless the hook succeeds, so after a failed hook the thread skips its
  // loop and goes straight to its closing block.
  stop_request_ = true;
  int status = 0;
  if (SourceThreadStarted() != 0) {
    status = -30;  // the thread still runs, sees the stop request and ends
  } else {
    stop_request_ = false;
  }
  try {
    thread_ = std::thread([this] { SourceThreadProc(); });
  } catch (const std::system_error&) {
    stop_request_ = true;
    // No thread exists to run the stop hook, so it is called here to balance the start hook that
    // succeeded.
    if (status == 0) SourceThreadStopped();
    return -20;
  }
  // The state lock is still held, so the new thread cannot reach the block that clears this flag
  // before it has been set.
  thread_recorded_ = true;
  // Waiting with the state lock held does not deadlock, because the thread sets its running flag
  // and this event before it first takes that lock.
  sourceThreadStartEvent.Wait();
  return status;
}

int AudioSource::StopSourceThread() {
  // Stoppers queue here because the stop event wakes a single waiter; of two waiting at once, one
  // would stay blocked.
  Lock start_stop(sourceStartStopMutex);
  bool was_running;
  {
    Lock lock(sourceStateMutex);
    // Read under the state lock, a true value means the thread has yet to enter its closing block,
    // so its stop event is still to come. The lock is dropped before the wait because that block
    // needs it.
    was_running = bSourceThreadRunning;
    if (was_running) stop_request_ = true;
  }
  if (was_running) sourceThreadStopEvent.Wait();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  return 0;
}

void AudioSource::EndSourceThread() { StopSourceThread(); }

void AudioSource::SourceThreadProc() {
  bSourceThreadRunning = true;
  sourceThreadStartEvent.Set();
  while (!stop_request_) {
    SampleRef sample;
    int r = GenerateData(&sample, nullptr);
    // Only a negative result ends the thread; zero or a positive one, even without a sample, goes
    // on to the sinks. The loop does not sleep, so GenerateData and the sinks set its pace.
    if (r < 0) break;
    DeliverToSinks(sample.get(), nullptr);
  }
  {
    Lock lock(sourceStateMutex);
    bSourceThreadRunning = false;
    SourceThreadStopped();
    thread_recorded_ = false;
  }
  // Set after the closing block, so a stopper that wakes finds SourceThreadStopped already run and
  // the flags cleared.
  sourceThreadStopEvent.Set();
}

// Works only between StartSource and StopSource; a source driven by its own thread answers -10, as
// does any negative result of GenerateDataFrom.
int AudioSource::PushData(const uint8_t* bytes, int32_t length) {
  if (!bSourceRunning) return -10;
  SampleRef sample;
  int r = GenerateDataFrom(&sample, bytes, length);
  if (r < 0) return -10;
  if (!sample) return 0;  // taken, and rightly dropped
  DeliverToSinks(sample.get(), nullptr);
  return 0;
}

int AudioSource::GenerateData(SampleRef* out, AudioSourceListener*) {
  Trace(kTraceError, "GenerateData : ERROR : Pure Virtual Function Call !!!");
  out->reset();
  return 0;
}

// One pull feeds the whole fan-out: the sample made for |requester| also goes to the other sinks,
// before the requester gets it.
int AudioSource::GiveNextAudioSample(SampleRef* out, AudioSourceListener* requester) {
  out->reset();
  SampleRef sample;
  int r = GenerateData(&sample, requester);
  if (r != 0 || !sample) {
    Trace(kTraceDetail, "GiveNextAudioSample : GenerateData returned error %d, audioSample 0x%x", r,
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(sample.get())));
    // A sample that came with an error is dropped, and the other sinks are handed null instead.
    sample.reset();
  }
  DeliverToSinks(sample.get(), requester);
  *out = std::move(sample);
  return r;
}

// ---- AudioSink ----

AudioSink::AudioSink() = default;

AudioSink::~AudioSink() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void AudioSink::AddSource(AudioSinkListener* source) { sources_.Add(source); }

void AudioSink::RemoveSource(AudioSinkListener* source) { sources_.Remove(source); }

void AudioSink::PullFromSources(InputList& inputs, AudioSinkListener* except) {
  sources_.ForEach(except, [&](AudioSinkListener* source) {
    SampleRef s;
    int r = source->GiveNextAudioSample(&s, this);
    if (r != 0) {
      Trace(kTraceDetail, "TakeNextAudioSample : GiveNextAudioSample from %s returned error %d", "",
            r);
      // This leaves only the lambda: a failing source is skipped and the remaining ones are still
      // asked.
      return;
    }
    if (s) inputs.emplace_back(std::move(s), source);
  });
}

// A push from one source triggers a pull from the others: with sources A, B and C, a push from A
// asks B and C, and up to three inputs are rendered together. The pushed sample, if not null,
// comes first.
int AudioSink::TakeNextAudioSample(AudioSample* sample, AudioSinkListener* from) {
  InputList inputs;
  if (SampleRef own = SampleRef::Share(sample, this)) inputs.emplace_back(std::move(own), from);
  PullFromSources(inputs, from);
  return RenderAudioSamples(inputs);
}

int AudioSink::RenderAudioSamples(InputList&) {
  Trace(kTraceError, "RenderAudioSamples : ERROR : pure virtual function call !!!");
  return 0;
}

int AudioSink::StartSink() {
  Lock lock(sinkStateMutex);
  if (bSinkRunning || bSinkThreadRunning) return -10;
  if (SinkStarted() != 0) return -20;
  bSinkRunning = true;
  return 0;
}

// A failed hook leaves the sink marked as running, so the stop can be tried again; a sink that is
// not running returns 0 without calling the hook.
int AudioSink::StopSink() {
  Lock lock(sinkStateMutex);
  if (bSinkThreadRunning) return -10;
  if (!bSinkRunning) return 0;
  if (SinkStopped() != 0) return -20;
  bSinkRunning = false;
  return 0;
}

// Follows the same order of steps as StartSourceThread, but the codes differ: -30 means that no
// thread could be created, -40 that the start hook failed.
int AudioSink::StartSinkThread() {
  Lock lock(sinkStateMutex);
  if (bSinkRunning || bSinkThreadRunning) return -10;
  if (thread_recorded_) return -20;
  if (thread_.joinable()) thread_.join();
  sinkThreadStartEvent.Reset();
  sinkThreadStopEvent.Reset();
  stop_request_ = true;
  int status = 0;
  if (SinkThreadStarted() != 0) {
    status = -40;
  } else {
    stop_request_ = false;
  }
  try {
    thread_ = std::thread([this] { SinkThreadProc(); });
  } catch (const std::system_error&) {
    stop_request_ = true;
    if (status == 0) SinkThreadStopped();
    return -30;
  }
  thread_recorded_ = true;
  sinkThreadStartEvent.Wait();
  return status;
}

int AudioSink::StopSinkThread() {
  Lock start_stop(sinkStartStopMutex);
  bool was_running;
  {
    Lock lock(sinkStateMutex);
    was_running = bSinkThreadRunning;
    if (was_running) stop_request_ = true;
  }
  if (was_running) sinkThreadStopEvent.Wait();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  return 0;
}

void AudioSink::EndSinkThread() { StopSinkThread(); }

void AudioSink::SinkThreadProc() {
  bSinkThreadRunning = true;
  sinkThreadStartEvent.Set();
  InputList inputs;
  while (!stop_request_) {
    PullFromSources(inputs, nullptr);
    // The result is ignored, so a render error does not end this thread, and rendering happens
    // even when no source gave a sample.
    RenderAudioSamples(inputs);
    // Drops this round's sample references; without it, the next round would render the old
    // samples again.
    inputs.clear();
  }
  {
    Lock lock(sinkStateMutex);
    bSinkThreadRunning = false;
    SinkThreadStopped();
    thread_recorded_ = false;
  }
  sinkThreadStopEvent.Set();
}

// ---- AudioTransformer ----

int AudioTransformer::TransformAudioSamples(InputList&, SampleRef* out) {
  Trace(kTraceError, "AudioTransformer : ERROR : pure virtual function call !!!");
  out->reset();
  return 0;
}

// After an error the sinks still get a call, with null in place of the sample, and the error goes
// back to whoever pushed.
int AudioTransformer::RenderAudioSamples(InputList& inputs) {
  SampleRef out;
  int r = TransformAudioSamples(inputs, &out);
  if (r != 0) out.reset();
  DeliverToSinks(out.get(), nullptr);
  return r;
}

// Does not deliver to the sinks itself: GiveNextAudioSample or the source thread does that with
// the returned sample.
int AudioTransformer::GenerateData(SampleRef* out, AudioSourceListener*) {
  InputList inputs;
  out->reset();
  PullFromSources(inputs, nullptr);
  int r = TransformAudioSamples(inputs, out);
  if (r != 0) out->reset();
  return r;
}

int AudioTransformer::StartTransform() {
  int r = TransformStarted();
  if (r != 0) Trace(kTraceError, "StartTransform : TransformStarted returned error %d", r);
  return r;
}

int AudioTransformer::StopTransform() {
  int r = TransformStopped();
  if (r != 0) Trace(kTraceError, "StopTransform : TransformStopped returned error %d", r);
  return r;
}

SampleRef AudioTransformer::NewSample(const WaveFormat& format) {
  SampleRef s = AudioSampleManager::Instance()->GetAudioSample(this);
  // SetFormat leaves shared samples alone, so the format must be set now, while this is the only
  // reference.
  if (s) s->SetFormat(format);
  return s;
}

void Connect(AudioSource* source, AudioSink* sink) {
  source->AddSink(sink);
  sink->AddSource(source);
}

// Each removal may wait for a call running on another thread, so the caller must not hold a lock
// which that call needs.
void Disconnect(AudioSource* source, AudioSink* sink) {
  source->RemoveSink(sink);
  sink->RemoveSource(source);
}

}  // namespace audio
