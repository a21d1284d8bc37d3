// The receive gate, one row per sequence of senders: what each sends, and
// what the listener hears of it. The peer is 7 (8 once its stream
// restarted, 5 where a stream of its own came first), strangers are 20 and
// up, a flood's streams 100 and up.
#include "voice/audio/receive_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace audio {
namespace {

// Not a sender: the gate starts afresh (a new call) at the stretch's time.
constexpr uint32_t kReset = 0;

// One sender's packets, every |every_ms| from |from_ms| to |to_ms|
// (|burst| of them at each time), numbered on from |first_seq|.
struct Stretch {
  uint32_t ssrc;
  uint16_t first_seq;
  uint64_t from_ms, to_ms;
  uint64_t every_ms = 20;
  int burst = 1;
};

// What the listener hears: one sender's packets that play in a row, from
// the time the first of them plays (those that waited for the call play
// when their stream takes it) to the arrival of the last; a reset shows as
// ssrc kReset.
struct Heard {
  uint32_t ssrc;
  uint64_t from_ms, to_ms;
};

struct GateRow {
  std::string name;
  std::vector<Stretch> sent;
  std::vector<Heard> heard;
};

void PrintTo(const GateRow& row, std::ostream* os) { *os << row.name; }

std::string Describe(const std::vector<Heard>& heard) {
  std::string out;
  for (const Heard& h : heard) {
    if (h.ssrc == kReset) {
      out += " |";
      continue;
    }
    if (!out.empty()) out += out.back() == '|' ? " " : ", ";
    out += std::to_string(h.ssrc) + " " + std::to_string(h.from_ms) + "-" + std::to_string(h.to_ms);
  }
  return out;
}

struct Packet {
  uint32_t ssrc;
  uint16_t seq;
  uint64_t ms;
};

// Every stretch's packets by arrival; at the same time, in the order the
// stretches are listed.
std::vector<Packet> Arrivals(const std::vector<Stretch>& sent) {
  std::vector<Packet> packets;
  for (const Stretch& s : sent) {
    uint16_t seq = s.first_seq;
    for (uint64_t ms = s.from_ms; ms <= s.to_ms; ms += s.every_ms) {
      for (int i = 0; i < s.burst; ++i) packets.push_back({s.ssrc, seq++, ms});
    }
  }
  std::stable_sort(packets.begin(), packets.end(),
                   [](const Packet& a, const Packet& b) { return a.ms < b.ms; });
  return packets;
}

// The packet's fields as its bytes, so that a released packet tells which
// it was.
std::vector<uint8_t> Encode(const Packet& p) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(p.ssrc >> (8 * i)));
  for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<uint8_t>(p.seq >> (8 * i)));
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(p.ms >> (8 * i)));
  return bytes;
}

Packet Decode(const std::vector<uint8_t>& bytes) {
  Packet p{0, 0, 0};
  for (int i = 0; i < 4; ++i) p.ssrc |= uint32_t{bytes[size_t(i)]} << (8 * i);
  for (int i = 0; i < 2; ++i) p.seq = uint16_t(p.seq | bytes[size_t(4 + i)] << (8 * i));
  for (int i = 0; i < 8; ++i) p.ms |= uint64_t{bytes[size_t(6 + i)]} << (8 * i);
  return p;
}

class Listener {
 public:
  void Play(const Packet& p) {
    if (!played_.insert({p.ssrc, p.seq}).second)
      ADD_FAILURE() << "packet " << p.seq << " of " << p.ssrc << " plays twice (at " << p.ms << ")";
    if (!heard_.empty() && heard_.back().ssrc == p.ssrc) {
      heard_.back().to_ms = p.ms;
      return;
    }
    heard_.push_back({p.ssrc, p.ms, p.ms});
  }
  void Reset(uint64_t ms) {
    played_.clear();
    heard_.push_back({kReset, ms, ms});
  }
  const std::vector<Heard>& heard() const { return heard_; }

 private:
  std::set<std::pair<uint32_t, uint16_t>> played_;
  std::vector<Heard> heard_;
};

std::vector<Heard> Listen(const std::vector<Stretch>& sent) {
  using V = ReceiveGate::Verdict;
  ReceiveGate gate;
  Listener listener;
  for (const Packet& p : Arrivals(sent)) {
    if (p.ssrc == kReset) {
      gate.Reset();
      listener.Reset(p.ms);
      continue;
    }
    const std::vector<uint8_t> bytes = Encode(p);
    const V verdict = gate.Admit(p.ssrc, p.seq, p.ms, 20, 100, bytes.data(), bytes.size());
    if (verdict == V::kPass) listener.Play(p);
    if (verdict != V::kTakesCall) continue;
    if (gate.released().empty() || gate.released().back().bytes != bytes)
      ADD_FAILURE() << "the packet that took the call at " << p.ms << " is not released last";
    // What waited plays from when the call is taken.
    for (const ReceiveGate::Released& r : gate.released()) {
      Packet waited = Decode(r.bytes);
      waited.ms = p.ms;
      if (!r.decode_only) listener.Play(waited);
    }
  }
  return listener.heard();
}

// The rows below are written for these.
static_assert(ReceiveGate::kPauseMs == 400);
static_assert(ReceiveGate::kFormerMemoryMs == 30000);
static_assert(ReceiveGate::kMaxFormers == 300);

GateRow Shifted(GateRow row, uint64_t by_ms) {
  for (Stretch& s : row.sent) {
    s.from_ms += by_ms;
    s.to_ms += by_ms;
  }
  for (Heard& h : row.heard) {
    h.from_ms += by_ms;
    h.to_ms += by_ms;
  }
  return row;
}

// |row| with the peer's stream restarted before it: the peer talked a
// second on a stream of its own (5), and the stream the row begins with is
// its restart.
GateRow PeerRestartedFirst(const GateRow& row) {
  GateRow copy = Shifted(row, 1500);
  copy.name += ", the peer's stream restarted first";
  copy.sent.insert(copy.sent.begin(), {5, 1, 0, 1000});
  // The row's first stream is heard once it holds the jitter target.
  copy.heard.front().from_ms += 80;
  copy.heard.insert(copy.heard.begin(), {5, 0, 1000});
  return copy;
}

// |count| strangers (20, 21, ...) take the call one after another from
// |start| on, each begun 0.5 s after the last and heard |heard_ms|; the
// peer (|peer|, its next packet numbered |peer_next|) sends on where it
// stopped while the last one sends, and has the call again at its first
// packet.
void StrangersOneAfterAnother(GateRow& row, uint32_t count, uint64_t start, uint64_t heard_ms,
                              uint32_t peer, uint16_t peer_next) {
  for (uint32_t k = 0; k < count; ++k, start += heard_ms + 500) {
    const uint32_t ssrc = 20 + k;
    if (k + 1 < count) {
      row.sent.push_back({ssrc, 1, start, start + heard_ms});
      row.heard.push_back({ssrc, start + 80, start + heard_ms});
      continue;
    }
    row.sent.push_back({ssrc, 1, start, start + 600});
    row.sent.push_back({peer, peer_next, start + 410, start + 700});
    row.heard.push_back({ssrc, start + 80, start + 400});
    row.heard.push_back({peer, start + 410, start + 690});
  }
}

// The peer talks |peer_ms| and pauses; |count| strangers take the call one
// after another in its pause, each heard |heard_ms|.
GateRow StrangersInOnePause(std::string name, uint32_t count, uint64_t peer_ms = 2000,
                            uint64_t heard_ms = 500) {
  GateRow row{std::move(name), {{7, 1, 0, peer_ms}}, {{7, 0, peer_ms}}};
  StrangersOneAfterAnother(row, count, peer_ms + 1000, heard_ms, 7,
                           static_cast<uint16_t>(peer_ms / 20 + 2));
  return row;
}

// The peer talks a second; its stream restarts as 8, |gap_ms| after 7's last
// packet and numbered from |first_seq| on, and says one short word; four
// strangers of 0.8 s take the call one after another in its pause.
GateRow RestartThenStrangers(std::string name, uint64_t gap_ms, uint16_t first_seq) {
  const uint64_t word = 1000 + gap_ms;
  GateRow row{std::move(name),
              {{7, 1, 0, 1000}, {8, first_seq, word, word + 200}},
              {{7, 0, 1000}, {8, word + 80, word + 200}}};
  StrangersOneAfterAnother(row, 4, word + 1000, 800, 8, static_cast<uint16_t>(first_seq + 11));
  return row;
}

// The peer talks 2 s; |count| streams, 90 ms apart, each with just the
// jitter target's packets (faster than anyone talks), take the call one
// after another from 3 s on.
GateRow PeerThenFlood(std::string name, uint32_t count, uint64_t peer_ms = 2000) {
  GateRow row{std::move(name), {{7, 1, 0, peer_ms}}, {{7, 0, peer_ms}}};
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t start = peer_ms + 1000 + 90 * k;
    row.sent.push_back({100 + k, 1, start, start + 80});
    row.heard.push_back({100 + k, start + 80, start + 80});
  }
  return row;
}

// A stranger (20) is the call's first sender, |lead_ms| before the peer,
// and sends on 0.3 s after the peer began: the peer is heard once the
// stranger has been silent for the bound.
GateRow StrangerFirst(std::string name, uint64_t lead_ms) {
  const uint64_t stranger_last = lead_ms + 300;
  return {std::move(name),
          {{20, 1, 0, stranger_last}, {7, 1, lead_ms + 10, lead_ms + 3010}},
          {{20, 0, stranger_last}, {7, stranger_last + 410, lead_ms + 3010}}};
}

// The peer talks 2 s; a stranger (20) begun in its pause takes the call and
// holds it; the peer sends on where it stopped |back_ms| after it lost the
// call, and talks 2 s; the stranger stops 0.5 s after the peer's return.
GateRow PeerBackAfter(std::string name, uint64_t back_ms, std::vector<Heard> after) {
  constexpr uint64_t kLost = 3090;  // the stranger's fifth packet
  const uint64_t back = kLost + back_ms;
  GateRow row{std::move(name),
              {{7, 1, 0, 2000}, {20, 1, 3010, back + 490}, {7, 102, back, back + 2000}},
              {{7, 0, 2000}}};
  row.heard.insert(row.heard.end(), after.begin(), after.end());
  return row;
}

// The peer talks a second, its stream restarts as 8 after 0.2 s and talks
// until 5 s; a stranger (30) begins 2 s after the restart, mid-speech, and
// sends on until 0.49 s after the peer's return; the peer pauses |pause_ms|
// and talks another second. Outlasted, the peer is back once the stranger
// has been silent for the bound.
GateRow StrangerMidSpeechThenPause(std::string name, uint64_t pause_ms,
                                   std::vector<Heard> from_the_pause) {
  const uint64_t back = 5000 + pause_ms;
  GateRow row{std::move(name),
              {{7, 1, 0, 1000},
               {8, 900, 1200, 5000},
               {8, 900 + 191, back, back + 1000},
               {30, 1, 3210, back + 490}},
              {{7, 0, 1000}}};
  row.heard.insert(row.heard.end(), from_the_pause.begin(), from_the_pause.end());
  return row;
}

// A stranger (20) is the call's first sender, from 0 to 0.4 s; the peer
// talks from 0.11 s to 10 s and has the call once the stranger has been
// silent for the bound. The stranger sends again from 5 s, its runs from
// and to the times in |again|: having lost the call by its silence, it is
// heard over none of the peer's speech.
GateRow StrangerFirstThenAgain(std::string name, std::vector<std::pair<uint64_t, uint64_t>> again) {
  GateRow row{
      std::move(name), {{20, 1, 0, 400}, {7, 1, 110, 9990}}, {{20, 0, 400}, {7, 810, 9990}}};
  uint16_t next = 22;
  for (const auto& [from, to] : again) {
    row.sent.push_back({20, next, from, to});
    next = static_cast<uint16_t>(next + (to - from) / 20 + 1);
  }
  return row;
}

std::vector<std::pair<uint64_t, uint64_t>> BurstsFrom5s() {
  std::vector<std::pair<uint64_t, uint64_t>> bursts;
  for (uint64_t from = 5000; from + 100 <= 9600; from += 450) bursts.push_back({from, from + 100});
  return bursts;
}

std::vector<GateRow> Rows() {
  std::vector<GateRow> restartable = {
      StrangersInOnePause("one stranger in the peer's pause", 1),
      StrangersInOnePause("five strangers one after another in one pause", 5),
      StrangersInOnePause("six strangers one after another in one pause", 6),
      StrangersInOnePause("the peer heard 1 s, then five strangers heard 1.5 s each", 5, 1000,
                          1500),
      StrangersInOnePause("the peer heard 1 s, then twelve strangers heard 1.5 s each", 12, 1000,
                          1500),
      // A restart on the wire: the channel writable again, another codec.
      RestartThenStrangers(
          "the peer's stream restarts, says one short word, then four strangers of 0.8 s", 40, 900),
      // The sender's own unmute starts its path afresh: a new SSRC and
      // numbering from a random start, which may lie just below the wrap.
      RestartThenStrangers(
          "the peer unmutes after 2 s, says one short word, then four strangers of 0.8 s", 2000,
          65530),
      {"two strangers in one pause, the second sending on over the peer's return",
       {{7, 1, 0, 200},
        {20, 1, 1000, 1500},
        {21, 1, 2000, 2500},
        {7, 12, 2520, 2600},
        {21, 27, 2540, 2540},
        {20, 27, 2560, 2560}},
       {{7, 0, 200}, {20, 1080, 1500}, {21, 2080, 2500}, {7, 2520, 2600}}},
      // The peer's new stream begins while the stranger talks: it waits out
      // the bound of the stranger's silence like any other.
      {"the peer restarts while a stranger holds the call",
       {{7, 1, 0, 200}, {20, 1, 1000, 1400}, {8, 1, 1110, 2110}},
       {{7, 0, 200}, {20, 1080, 1400}, {8, 1810, 2110}}},
      {"the peer's restarted stream mingles with a stranger that pauses 0.1 s, and talks again "
       "after its own pause",
       {{7, 1, 0, 200},
        {20, 1, 1000, 1380},
        {8, 1, 1110, 1490},
        {20, 21, 1500, 1600},
        {8, 21, 1510, 1790},
        {8, 36, 2400, 2560}},
       {{7, 0, 200}, {20, 1080, 1600}, {8, 2480, 2560}}},
      {"a stranger begun while the peer's restarted stream talks, sending on over it",
       {{7, 1, 0, 200},
        {8, 1, 400, 680},
        {30, 1, 510, 770},
        {8, 16, 790, 790},
        {8, 17, 800, 1000},
        {30, 15, 810, 2030},
        {8, 28, 2500, 3600},
        {30, 77, 2510, 3000}},
       {{7, 0, 200}, {8, 480, 1000}, {30, 1410, 2990}, {8, 3400, 3600}}},
  };
  std::vector<GateRow> rows = restartable;
  for (const GateRow& row : restartable) rows.push_back(PeerRestartedFirst(row));

  std::vector<GateRow> more = {
      {"duplicates, a late packet, a straggler, a stream begun in a pause and one that mingles, "
       "then a new call across the wrap",
       {{7, 100, 0, 0},
        {7, 101, 20, 20},
        {7, 101, 25, 25},
        {9, 500, 30, 30},
        {7, 103, 40, 40},
        {7, 102, 45, 45},
        {7, 102, 50, 50},
        {7, 104, 100, 100},
        {9, 501, 110, 110},  // 9 mingles with 7
        {7, 30, 115, 115},   // beyond the window: the jitter buffer's to judge
        {7, 105, 120, 120},
        {11, 40, 400, 400},
        {11, 41, 420, 420},
        {9, 502, 425, 425},
        {11, 41, 430, 430},
        {11, 42, 440, 440},
        {11, 43, 460, 460},
        {11, 44, 480, 480},
        {11, 45, 500, 500},
        {7, 90, 510, 510},   // a straggler of 7's old stream
        {7, 106, 520, 520},  // 7 sends on: the call is its own again
        {11, 46, 540, 540},
        {7, 107, 560, 560},
        {11, 47, 570, 570},
        // Begun in 7's pause: they wait for the jitter target.
        {9, 503, 60000, 60000},
        {13, 1, 60000, 60000},
        {11, 48, 60000, 60000},
        {kReset, 0, 100000, 100000},
        {7, 65534, 100000, 100000},
        {7, 0, 100020, 100020},
        {7, 65535, 100025, 100025},
        {7, 65534, 100030, 100030},
        {9, 503, 100140, 100140},
        {7, 1, 100220, 100220},
        {9, 504, 100240, 100240}},
       {{7, 0, 120}, {11, 480, 500}, {7, 520, 560}, {kReset, 100000, 100000}, {7, 100000, 100220}}},
      // The stranger sends on through the peer's return: 20 from 1 s to
      // 31.18 s (it took the call at 1.08 s).
      {"the peer back just before it is forgotten",
       {{7, 1, 0, 200}, {20, 1, 1000, 31180}, {7, 12, 31070, 31070}},
       {{7, 0, 200}, {20, 1080, 31060}, {7, 31070, 31070}}},
      {"the peer back when it is forgotten, the stranger sending on",
       {{7, 1, 0, 200}, {20, 1, 1000, 31180}, {7, 12, 31090, 31190}},
       {{7, 0, 200}, {20, 1080, 31180}}},
      StrangerFirst("a stranger first by 0.1 s", 100),
      StrangerFirst("a stranger first by 0.2 s", 200),
      StrangerFirst("a stranger first by 1 s", 1000),
      StrangerFirst("a stranger first by 5 s", 5000),
      StrangerFirstThenAgain("a stranger first, outlasted by the peer, sends again 5-6 s",
                             {{5000, 6000}}),
      StrangerFirstThenAgain(
          "a stranger first, outlasted by the peer, sends bursts of 0.1 s every 0.45 s from 5 s",
          BurstsFrom5s()),
      PeerBackAfter("the peer back 29 s after a stranger took the call", 29010,
                    {{20, 3090, 32090}, {7, 32100, 34100}}),
      PeerBackAfter("the peer back 31 s after a stranger took the call", 31010,
                    {{20, 3090, 34590}, {7, 35000, 36100}}),
      StrangerMidSpeechThenPause("a stranger begun mid-speech after a restart, a pause of 0.4 s",
                                 400, {{8, 1280, 6400}}),
      StrangerMidSpeechThenPause("a stranger begun mid-speech after a restart, a pause of 1 s",
                                 1000, {{8, 1280, 5000}, {30, 5410, 6490}, {8, 6900, 7000}}),
      StrangerMidSpeechThenPause("a stranger begun mid-speech after a restart, a pause of 2.5 s",
                                 2500, {{8, 1280, 5000}, {30, 5410, 7990}, {8, 8400, 8500}}),
      StrangerMidSpeechThenPause("a stranger begun mid-speech after a restart, a pause of 6 s",
                                 6000, {{8, 1280, 5000}, {30, 5410, 11490}, {8, 11900, 12000}}),
      // The stranger outlasts the peer's mute; the peer's unmute begins in
      // that pause and takes the call back from it.
      {"a stranger mingling from the start holds the call through the peer's mute, then the "
       "peer unmutes",
       {{7, 1, 0, 3000}, {20, 1, 210, 8010}, {8, 40000, 6000, 7000}},
       {{7, 0, 3000}, {20, 3410, 6070}, {8, 6080, 7000}, {20, 7410, 8010}}},
      {"a burst of the jitter target's packets right after a peer packet",
       {{7, 1, 0, 1000}, {20, 1, 401, 401, 20, 5}},
       {{7, 0, 1000}}},
      {"a stranger starting together with the peer's restart, the peer pausing 0.3 s",
       {{7, 1, 0, 1000}, {8, 900, 1200, 2000}, {20, 1, 1200, 3000}, {8, 941, 2300, 3000}},
       {{7, 0, 1000}, {8, 1280, 3000}}},
  };
  rows.insert(rows.end(), more.begin(), more.end());

  // The places fill at the 300th stream; the peer, who held the call
  // longer than any of them, keeps its place.
  GateRow flood =
      PeerThenFlood("a flood of 301 streams in the peer's pause, then the peer", 301, 200);
  flood.sent.push_back({7, 12, 1200 + 90 * 301, 1200 + 90 * 301});
  flood.heard.push_back({7, 1200 + 90 * 301, 1200 + 90 * 301});
  rows.push_back(flood);
  // Places taken in the flood make room for the peer's new stream: after
  // 330 streams all places are taken, and none is old enough to forget;
  // after 400, the first ones are.
  for (uint32_t count : {330u, 400u}) {
    const uint64_t flood_end = 3000 + 90 * (count - 1) + 80;
    const std::string flood_name = "a flood of " + std::to_string(count) + ", then the peer";
    GateRow wire = PeerThenFlood(flood_name + "'s stream restarts on the wire", count);
    wire.sent.push_back({8, 900, flood_end + 50, flood_end + 1050});
    wire.heard.push_back({8, flood_end + 130, flood_end + 1050});
    rows.push_back(wire);
    GateRow unmute = PeerThenFlood(flood_name + " unmutes", count);
    unmute.sent.push_back({8, 65530, flood_end + 2010, flood_end + 3010});
    unmute.heard.push_back({8, flood_end + 2090, flood_end + 3010});
    rows.push_back(unmute);
  }
  return rows;
}

class ReceiveGateTest : public testing::TestWithParam<GateRow> {};

TEST_P(ReceiveGateTest, TheListenerHears) {
  EXPECT_EQ(Describe(Listen(GetParam().sent)), Describe(GetParam().heard));
}

std::string RowName(const testing::TestParamInfo<GateRow>& info) {
  std::string name;
  for (char c : info.param.name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Sequences, ReceiveGateTest, testing::ValuesIn(Rows()), RowName);

}  // namespace
}  // namespace audio
