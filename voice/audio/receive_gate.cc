// The receive gate: the rule at the top of receive_gate.h, packet by packet.
#include "voice/audio/receive_gate.h"

#include <algorithm>
#include <iterator>

namespace audio {

ReceiveGate::Verdict ReceiveGate::Admit(uint32_t ssrc, uint16_t sequence, uint64_t now_ms,
                                        int32_t packet_ms, int32_t target_ms, const uint8_t* bytes,
                                        size_t length) {
  released_.clear();
  if (!holding_) {
    // The call's first sender, taken for the peer.
    Hold(ssrc, sequence, now_ms, now_ms);
    return Verdict::kPass;
  }
  ForgetOldFormers(now_ms);
  if (ssrc == holder_.ssrc) {
    if (Silence(now_ms) >= kPauseMs) holder_.run_ms = now_ms;
    holder_.last_ms = now_ms;
    return IsRepeat(sequence) ? Verdict::kDuplicate : Verdict::kPass;
  }
  const auto former = std::find_if(formers_.begin(), formers_.end(),
                                   [ssrc](const Holder& f) { return f.ssrc == ssrc; });
  // 1 and 2 judge the other streams by their runs; 3 lets a former back.
  Stranger* const s = former == formers_.end() ? &Remember(ssrc, now_ms) : nullptr;
  const bool restart_look = s && LooksLikeFormersRestart(*s);
  const bool began_in_pause = s && (restart_look || BeganAfter(*s, holder_.last_ms));
  Kept packet{sequence, now_ms, packet_ms,
              bytes ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>()};
  if (s) {
    // What came before the holder's last packet would play in front of it;
    // the holder that outlasted a pause is nothing to the look of a restart.
    const uint64_t since_ms = restart_look ? holder_.outlasted_from_ms : holder_.last_ms;
    size_t stale = 0;
    while (stale < s->waiting.size() && s->waiting[stale].ms <= since_ms) ++stale;
    SetAside(*s, stale);
    const auto same = [sequence](const Kept& k) { return k.sequence == sequence; };
    if (std::any_of(s->waiting.begin(), s->waiting.end(), same) ||
        std::any_of(s->priming.begin(), s->priming.end(), same))
      return Verdict::kDuplicate;
  }

  // 1. A stream that sends on through a pause of the holder takes the call
  // (a former holder 3 lets back has it at once anyway).
  if (s && !began_in_pause && Silence(now_ms) >= kPauseMs) {
    // Its packets from within the pause prime its decoder; it plays from
    // here on.
    SetAside(*s, s->waiting.size());
    s->waiting.push_back(std::move(packet));
    return TakeCall(*s, now_ms, Taken::kOutlasting);
  }

  // 2. A stranger begun while the holder talks waits out its pause; one
  // begun in a pause takes the call once it holds the target.
  if (s && !restart_look) {
    if (!began_in_pause) {
      s->priming.push_back(std::move(packet));
      if (s->priming.size() > kMaxPriming) s->priming.erase(s->priming.begin());
      return Verdict::kForeign;
    }
    if (!Wait(*s, std::move(packet), target_ms)) return Verdict::kWaiting;
    // A pause is the holder missing the packets that hold the target, not a
    // burst sent right behind one of them.
    const bool in_pause = Silence(now_ms) + static_cast<uint64_t>(std::max(packet_ms, 0)) >=
                          static_cast<uint64_t>(std::max(target_ms, 0));
    return in_pause ? TakeCall(*s, now_ms, Taken::kInPause) : Verdict::kWaiting;
  }

  // 3. A holder that lost the call in its pause takes it back at its next
  // packet; a stream begun in the pause the holder outlasted, once it holds
  // the target.
  if (!s) {
    // A straggler of the run it lost the call with is not its return.
    if (static_cast<int16_t>(static_cast<uint16_t>(sequence - former->highest)) <= 0)
      return Verdict::kForeign;
    return TakeBack(static_cast<size_t>(former - formers_.begin()), sequence, now_ms);
  }
  if (!Wait(*s, std::move(packet), target_ms)) return Verdict::kWaiting;
  return TakeCall(*s, now_ms, Taken::kForFormer);
}

bool ReceiveGate::Wait(Stranger& s, Kept packet, int32_t target_ms) {
  if (s.waiting.size() >= kMaxWaiting) SetAside(s, 1);
  s.waiting.push_back(std::move(packet));
  int32_t held_ms = 0;
  for (const Kept& k : s.waiting) held_ms += k.packet_ms;
  return held_ms >= target_ms;
}

ReceiveGate::Verdict ReceiveGate::TakeBack(size_t former, uint16_t sequence, uint64_t now_ms) {
  const Holder back = formers_[former];
  for (size_t i = former + 1; i < formers_.size(); ++i) Demote(formers_[i], now_ms);
  // Last, so that it is kept should they be more than the strangers
  // remembered: it is the one likely still sending.
  Demote(holder_, now_ms);
  formers_.resize(former);
  Forget(back.ssrc);
  Hold(back.ssrc, sequence, now_ms - back.last_ms >= kPauseMs ? now_ms : back.run_ms, now_ms);
  return Verdict::kPass;
}

ReceiveGate::Verdict ReceiveGate::TakeCall(Stranger& s, uint64_t now_ms, Taken how) {
  const uint32_t ssrc = s.ssrc;
  const uint64_t run_ms = s.run_ms;
  std::vector<Kept> waiting = std::move(s.waiting);
  std::vector<Kept> priming = std::move(s.priming);
  Forget(ssrc);
  if (how == Taken::kInPause) {
    if (formers_.size() >= kMaxFormers) MakeRoomForFormer();
    Holder lost = holder_;
    lost.lost_ms = now_ms;
    formers_.push_back(lost);
  } else {
    // Outlasted, it is a stranger again; having only outlasted the former's
    // pause, it is one as it would be were the former itself back.
    Demote(holder_, now_ms);
  }
  const Holder before = holder_;
  Hold(ssrc, waiting.front().sequence, run_ms, now_ms);
  if (how == Taken::kOutlasting) {
    holder_.outlasted = true;
    holder_.outlasted_ssrc = before.ssrc;
    holder_.outlasted_from_ms = before.last_ms;
  }
  for (size_t i = 1; i < waiting.size(); ++i) IsRepeat(waiting[i].sequence);
  for (Kept& k : priming) released_.push_back(Released{std::move(k.bytes), true});
  for (Kept& k : waiting) released_.push_back(Released{std::move(k.bytes), false});
  return Verdict::kTakesCall;
}

void ReceiveGate::MakeRoomForFormer() {
  auto within_pause = std::find_if(formers_.begin(), formers_.end(), [](const Holder& f) {
    return f.lost_ms - f.took_ms <= kPauseMs;
  });
  // None only if the clock ran backwards: see kMaxFormers.
  formers_.erase(within_pause != formers_.end() ? within_pause : formers_.begin());
}

void ReceiveGate::ForgetOldFormers(uint64_t now_ms) {
  // They lost the call in this order.
  const auto young = std::find_if(formers_.begin(), formers_.end(), [now_ms](const Holder& f) {
    return f.lost_ms + kFormerMemoryMs > now_ms;
  });
  formers_.erase(formers_.begin(), young);
}

bool ReceiveGate::MayPlayAgain(uint32_t ssrc) const {
  if (!holding_) return false;
  return ssrc == holder_.ssrc || std::any_of(formers_.begin(), formers_.end(),
                                             [ssrc](const Holder& f) { return f.ssrc == ssrc; });
}

void ReceiveGate::Reset() {
  holding_ = false;
  formers_.clear();
  strangers_.clear();
  released_.clear();
}

void ReceiveGate::Hold(uint32_t ssrc, uint16_t sequence, uint64_t run_ms, uint64_t now_ms) {
  holding_ = true;
  holder_ = Holder{ssrc, sequence, run_ms, now_ms, now_ms, 0, false, 0, 0};
  seen_ = 1;
}

ReceiveGate::Stranger& ReceiveGate::Remember(uint32_t ssrc, uint64_t now_ms) {
  auto it = std::find_if(strangers_.begin(), strangers_.end(),
                         [ssrc](const Stranger& s) { return s.ssrc == ssrc; });
  if (it == strangers_.end()) {
    if (strangers_.size() >= kMaxStrangers) {
      auto oldest = std::min_element(
          strangers_.begin(), strangers_.end(),
          [](const Stranger& a, const Stranger& b) { return a.last_ms < b.last_ms; });
      GiveUp(*oldest);
      strangers_.erase(oldest);
    }
    strangers_.push_back(Stranger{ssrc, now_ms, now_ms, {}, {}});
    return strangers_.back();
  }
  if (now_ms - it->last_ms >= kPauseMs) {
    // What it said before its pause would play in front of its next words.
    SetAside(*it, it->waiting.size());
    it->run_ms = now_ms;
  }
  it->last_ms = now_ms;
  return *it;
}

void ReceiveGate::Demote(const Holder& h, uint64_t now_ms) {
  // Its next packet begins a new run anyway.
  if (now_ms - h.last_ms >= kPauseMs) return;
  Stranger& s = Remember(h.ssrc, h.last_ms);
  s.run_ms = h.run_ms;
}

void ReceiveGate::Forget(uint32_t ssrc) {
  auto it = std::find_if(strangers_.begin(), strangers_.end(),
                         [ssrc](const Stranger& s) { return s.ssrc == ssrc; });
  if (it == strangers_.end()) return;
  GiveUp(*it);
  strangers_.erase(it);
}

void ReceiveGate::SetAside(Stranger& s, size_t count) {
  count = std::min(count, s.waiting.size());
  const auto end = s.waiting.begin() + static_cast<std::ptrdiff_t>(count);
  std::move(s.waiting.begin(), end, std::back_inserter(s.priming));
  s.waiting.erase(s.waiting.begin(), end);
  given_up_ += count;
  if (s.priming.size() > kMaxPriming) {
    s.priming.erase(s.priming.begin(), s.priming.begin() + static_cast<std::ptrdiff_t>(
                                                               s.priming.size() - kMaxPriming));
  }
}

void ReceiveGate::GiveUp(Stranger& s) {
  given_up_ += s.waiting.size();
  s.waiting.clear();
  s.priming.clear();
}

bool ReceiveGate::IsRepeat(uint16_t sequence) {
  const int ahead = static_cast<int16_t>(static_cast<uint16_t>(sequence - holder_.highest));
  if (ahead > 0) {
    seen_ = ahead >= 64 ? 0 : seen_ << ahead;
    seen_ |= 1;
    holder_.highest = sequence;
    return false;
  }
  const int back = -ahead;
  if (back >= 64) return false;
  const uint64_t bit = uint64_t{1} << back;
  if (seen_ & bit) return true;
  seen_ |= bit;
  return false;
}

}  // namespace audio
