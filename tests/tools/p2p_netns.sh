#!/bin/sh
# Network namespaces for two-host peer-to-peer tests and benchmarks.
#
#   p2p_netns.sh up PREFIX TOPOLOGY   make PREFIX-pub, PREFIX-a, PREFIX-b (and
#                                     the routers PREFIX-ra, PREFIX-rb)
#   p2p_netns.sh down PREFIX          remove them again
#   p2p_netns.sh limit PREFIX RATE    shape what A sends (tc tbf), e.g. 20mbit
#   p2p_netns.sh limit-udp PREFIX RATE
#                                     shape only the UDP A sends (its peer-to-
#                                     peer streams; its server connection
#                                     keeps the link's pace); again: the new
#                                     rate
#   p2p_netns.sh mtu PREFIX BYTES     give A's link that MTU (what A sends
#                                     above it is refused at once, EMSGSIZE)
#   p2p_netns.sh loss PREFIX PERCENT runs|single
#                                     B drops that share of the UDP packets
#                                     it receives. runs: of the segmented
#                                     sends (up to 64 datagrams, one packet
#                                     to the kernel), each lost whole; single:
#                                     A's link cuts every segmented send into
#                                     its datagrams first, each lost alone
#   p2p_netns.sh losses PREFIX        "packets=N bytes=M": what B dropped
#   p2p_netns.sh cut PREFIX on|off    drop everything A and B send (their
#                                     sockets stay; the link just goes quiet)
#
# PREFIX-pub holds the "public" link, a bridge at 203.0.113.1/24, where the
# servers run. Topologies:
#   flat     A (203.0.113.10) and B (203.0.113.20) sit on the public link
#   nat      A (10.1.0.2) and B (10.2.0.2) each behind a MASQUERADE router
#            (203.0.113.10 and .20): a mapping kept per source address
#   random   as nat, but A's router maps with --random-fully: a new public
#            port for every destination
#   udpdrop  as nat, but A's router forwards no UDP at all
#   multi    three interfaces per host, one pair of them working: A and B
#            on the public link (.10, .20), where only the servers are
#            reached; on 198.51.100.0/24 (.10, .20), a link of their own
#            (A's eth1, B's eth2); and on 192.0.2.0/24 (.10, .20), an
#            interface that reaches nothing (A's eth2, B's eth1). Each
#            interface sends only from its own address, so no pair reaches
#            the peer by a side road
# A step that fails stops the script with the reason on standard error and
# exit status 1: a test never runs on a half-made network.
set -u

fail() {
  echo "p2p_netns: $*" >&2
  exit 1
}

run() {
  "$@" >/dev/null 2>/tmp/p2p_netns.$$ || {
    reason=$(cat /tmp/p2p_netns.$$)
    rm -f /tmp/p2p_netns.$$
    fail "cannot make the test network: '$*' failed: $reason"
  }
  rm -f /tmp/p2p_netns.$$
}

# host NS IF PEER_IF ADDR: a veth from NS into the public bridge.
public_leg() {
  run ip -n "$P-pub" link add "$4" type veth peer name "$2" netns "$1"
  run ip -n "$P-pub" link set "$4" master br0 up
  run ip -n "$1" addr add "$3/24" dev "$2"
  run ip -n "$1" link set "$2" up
}

# router R HOST LAN_NET WAN_ADDR NAT_FLAGS DROP_UDP
router() {
  r=$1; h=$2; net=$3
  run ip netns add "$r"
  run ip -n "$r" link set lo up
  public_leg "$r" wan "$4" "p$(echo "$r" | tail -c 3)"
  run ip -n "$r" link add lan type veth peer name eth0 netns "$h"
  run ip -n "$r" addr add "$net.1/24" dev lan
  run ip -n "$r" link set lan up
  run ip -n "$h" addr add "$net.2/24" dev eth0
  run ip -n "$h" link set eth0 up
  run ip -n "$h" route add default via "$net.1"
  run ip netns exec "$r" sysctl -w net.ipv4.ip_forward=1
  # shellcheck disable=SC2086
  run ip netns exec "$r" iptables -t nat -A POSTROUTING -o wan -j MASQUERADE $5
  # Nothing from outside is for the router itself. Dropped early, a stray
  # datagram also leaves no connection-tracking entry behind that would
  # clash with the mapping of a host's later reply to its sender.
  run ip netns exec "$r" iptables -A INPUT -i wan -j DROP
  if [ "$6" = yes ]; then
    run ip netns exec "$r" iptables -A FORWARD -i lan -p udp -j DROP
  fi
}

# An interface of HOST's named IF at ADDR/24 that reaches nothing.
# (A veth whose other end stays down: this kernel has no dummy devices.)
dead_end() {
  run ip -n "$P-$1" link add "$2" type veth peer name "$2-end"
  run ip -n "$P-$1" addr add "$3/24" dev "$2"
  run ip -n "$P-$1" link set "$2" up
}

# Three interfaces on each host; only the pair on the link of their own
# carries the peers' datagrams. The hosts list that link's interface in
# different places (A second, B third), as two machines would.
multi() {
  public_leg "$P-a" eth0 203.0.113.10 pa
  public_leg "$P-b" eth0 203.0.113.20 pb
  dead_end b eth1 192.0.2.20
  run ip link add "$P-l1" netns "$P-a" type veth peer name "$P-l2" netns "$P-b"
  run ip -n "$P-a" link set "$P-l1" name eth1
  run ip -n "$P-b" link set "$P-l2" name eth2
  run ip -n "$P-a" addr add 198.51.100.10/24 dev eth1
  run ip -n "$P-b" addr add 198.51.100.20/24 dev eth2
  run ip -n "$P-a" link set eth1 up
  run ip -n "$P-b" link set eth2 up
  dead_end a eth2 192.0.2.10
  for h in a b; do
    # The public link reaches the servers only.
    run ip netns exec "$P-$h" iptables -A OUTPUT -o eth0 ! -d 203.0.113.1 -j DROP
    run ip netns exec "$P-$h" iptables -A INPUT -i eth0 ! -s 203.0.113.1 -j DROP
  done
  # A datagram sent from another interface's address would leave by the
  # hosts' own link (the kernel routes by destination): it does not.
  run ip netns exec "$P-a" iptables -A OUTPUT -o eth1 ! -s 198.51.100.10 -j DROP
  run ip netns exec "$P-b" iptables -A OUTPUT -o eth2 ! -s 198.51.100.20 -j DROP
}

up() {
  topology=$1
  command -v ip >/dev/null || fail "ip (iproute2) is not installed"
  [ "$(id -u)" = 0 ] || fail "network namespaces need root"
  case $topology in
    flat|nat|random|udpdrop|multi) ;;
    *) fail "unknown topology '$topology'" ;;
  esac
  if [ "$topology" != flat ]; then
    command -v iptables >/dev/null || fail "iptables is not installed"
  fi
  run ip netns add "$P-pub"
  run ip -n "$P-pub" link set lo up
  run ip -n "$P-pub" link add br0 type bridge
  run ip -n "$P-pub" addr add 203.0.113.1/24 dev br0
  run ip -n "$P-pub" link set br0 up
  for h in a b; do
    run ip netns add "$P-$h"
    run ip -n "$P-$h" link set lo up
  done
  case $topology in
    flat)
      public_leg "$P-a" eth0 203.0.113.10 pa
      public_leg "$P-b" eth0 203.0.113.20 pb
      ;;
    multi) multi ;;
    nat|random|udpdrop)
      flags=""
      [ "$topology" = random ] && flags="--random-fully"
      drop=no
      [ "$topology" = udpdrop ] && drop=yes
      router "$P-ra" "$P-a" 10.1.0 203.0.113.10 "$flags" "$drop"
      router "$P-rb" "$P-b" 10.2.0 203.0.113.20 "" no
      ;;
  esac
}

down() {
  for suffix in a b ra rb pub; do
    ip netns del "$P-$suffix" 2>/dev/null
  done
  return 0
}

limit() {
  run ip netns exec "$P-a" tc qdisc replace dev eth0 root tbf rate "$1" burst 32kb latency 400ms
}

limit_udp() {
  shaper="tbf rate $1 burst 32kb latency 400ms"
  if ip netns exec "$P-a" tc qdisc show dev eth0 | grep -q '^qdisc htb 1:'; then
    run ip netns exec "$P-a" tc qdisc replace dev eth0 parent 1:30 handle 30: $shaper
    return
  fi
  # The root only sorts: what no filter names goes out unshaped.
  run ip netns exec "$P-a" tc qdisc replace dev eth0 root handle 1: htb
  run ip netns exec "$P-a" tc class add dev eth0 parent 1: classid 1:30 htb rate 10gbit
  run ip netns exec "$P-a" tc qdisc add dev eth0 parent 1:30 handle 30: $shaper
  run ip netns exec "$P-a" tc filter add dev eth0 parent 1: protocol ip prio 1 u32 \
    match ip protocol 17 0xff flowid 1:30
}

mtu() {
  run ip -n "$P-a" link set dev eth0 mtu "$1"
}

# The kernel here has no netem; the statistic match drops at random, per
# packet as the kernel holds it: a segmented send is one packet until a
# device that cannot carry it whole cuts it up.
loss() {
  case $2 in
    runs) match="-m length --length 1501:65535" ;;
    single) match=""; run ip -n "$P-a" link set dev eth0 gso_max_segs 1 ;;
    *) fail "loss needs 'runs' or 'single', not '$2'" ;;
  esac
  probability=$(awk -v p="$1" 'BEGIN { if (p + 0 <= 0 || p + 0 > 100) exit 1; printf "%.6f", p / 100 }') ||
    fail "loss needs a percentage above 0 and up to 100, not '$1'"
  command -v iptables >/dev/null || fail "iptables is not installed"
  # shellcheck disable=SC2086
  run ip netns exec "$P-b" iptables -I INPUT -i eth0 -p udp $match -m statistic --mode random \
    --probability "$probability" -j DROP
}

losses() {
  line=$(ip netns exec "$P-b" iptables -L INPUT -v -x -n 2>/dev/null | awk '$3 == "DROP" && /statistic/ { print $1, $2; exit }')
  [ -n "$line" ] || fail "no loss rule in $P-b"
  set -- $line
  echo "packets=$1 bytes=$2"
}

cut() {
  for host in a b; do
    if [ "$1" = on ]; then
      run ip netns exec "$P-$host" iptables -I OUTPUT 1 -o eth0 -j DROP
    else
      while ip netns exec "$P-$host" iptables -D OUTPUT -o eth0 -j DROP 2>/dev/null; do :; done
    fi
  done
  return 0
}

[ $# -ge 2 ] || fail "usage: p2p_netns.sh up PREFIX TOPOLOGY | down PREFIX | limit PREFIX RATE | limit-udp PREFIX RATE | mtu PREFIX BYTES | loss PREFIX PERCENT runs|single | losses PREFIX | cut PREFIX on|off"

action=$1
P=$2
case $action in
  up) [ $# -eq 3 ] || fail "up needs a topology"; down; up "$3" ;;
  down) down ;;
  limit) [ $# -eq 3 ] || fail "limit needs a rate"; limit "$3" ;;
  limit-udp) [ $# -eq 3 ] || fail "limit-udp needs a rate"; limit_udp "$3" ;;
  mtu) [ $# -eq 3 ] || fail "mtu needs a size"; mtu "$3" ;;
  loss) [ $# -eq 4 ] || fail "loss needs a percentage and 'runs' or 'single'"; loss "$3" "$4" ;;
  losses) losses ;;
  cut) [ $# -eq 3 ] || fail "cut needs on or off"; cut "$3" ;;
  *) fail "unknown action '$action'" ;;
esac
