#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets that take binary or
structured inputs (stun_response, receiver_datagrams, command_arguments,
socket_address). Run from anywhere; rewrites the files in place.
Found inputs that crashed a target are kept beside these seeds as
regression cases, under names that start with "regression-"."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(here, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- stun_response: answers to a Binding request with the target's id ---
ID = bytes([0x52, 0x75, 0x76, 0x61, 0x6E, 0x65, 0x2D, 0x66, 0x75, 0x7A, 0x7A, 0x21])
COOKIE = bytes([0x21, 0x12, 0xA4, 0x42])


def attribute(kind, value, pad=True):
    out = struct.pack(">HH", kind, len(value)) + value
    while pad and len(out) % 4:
        out += b"\0"
    return out


def response(attrs, kind=0x0101, cookie=COOKIE, tid=ID, length=None):
    body = b"".join(attrs)
    return struct.pack(">HH", kind, len(body) if length is None else length) + cookie + tid + body


def mapped(ip, port, family=1):
    return attribute(0x0001, bytes([0, family]) + struct.pack(">H", port) + bytes(ip))


def xor_mapped(ip, port, family=1):
    x = bytes(a ^ b for a, b in zip(ip, COOKIE))
    return attribute(0x0020, bytes([0, family]) + struct.pack(">H", port ^ 0x2112) + x)


def xor_mapped_v6():
    return attribute(0x0020, bytes([0, 2]) + struct.pack(">H", 0x1234) + bytes(range(16)))


software = attribute(0x8022, b"ruvane seed")
stun = {
    "xor_mapped": response([xor_mapped([203, 0, 113, 5], 40000)]),
    "mapped": response([mapped([198, 51, 100, 7], 3478)]),
    "mapped_then_xor": response([mapped([198, 51, 100, 7], 3478), xor_mapped([203, 0, 113, 5], 40000)]),
    "software_then_xor": response([software, xor_mapped([203, 0, 113, 5], 40000)]),
    "v6_then_v4": response([xor_mapped_v6(), xor_mapped([203, 0, 113, 5], 40000)]),
    "v6_only": response([xor_mapped_v6()]),
    "mapped_v6_then_v4": response([attribute(0x0001, bytes([0, 2, 0x13, 0x88]) + bytes(range(16))),
                                   mapped([198, 51, 100, 7], 3478)]),
    "short_attribute": response([attribute(0x0020, bytes([0, 1, 0x9C, 0x40]))]),
    "unpadded_odd_length": response([attribute(0x8022, b"abc", pad=False), mapped([10, 0, 0, 1], 1)]),
    "length_claims_more": response([xor_mapped([203, 0, 113, 5], 40000)], length=400),
    "length_claims_less": response([software, xor_mapped([203, 0, 113, 5], 40000)], length=4),
    "truncated_value": response([xor_mapped([203, 0, 113, 5], 40000)])[:27],
    "error_response": response([attribute(0x0009, bytes([0, 0, 4, 0]) + b"Bad")], kind=0x0111),
    "wrong_cookie": response([xor_mapped([1, 2, 3, 4], 5)], cookie=b"\x21\x12\xa4\x43"),
    "wrong_id": response([xor_mapped([1, 2, 3, 4], 5)], tid=bytes(12)),
    "header_only": response([]),
}
for name, data in stun.items():
    write("stun_response", name, data)


# --- receiver_datagrams: set-up bytes, then events (see the target) ---
# FuzzedDataProvider takes integers from the end of the input and bytes
# from the front, so these seeds are built by a small encoder of our own:
# integers go to `tail` (read backwards), byte runs to `head`.
class Seed:
    def __init__(self):
        self.head = bytearray()
        self.tail = bytearray()

    def integer(self, value, span):
        # ConsumeIntegralInRange over a range of `span` values reads
        # ceil(bits/8) bytes from the end, most significant first.
        nbytes = max(1, ((span - 1).bit_length() + 7) // 8) if span > 1 else 0
        for i in reversed(range(nbytes)):  # the first byte read is the most significant
            self.tail.append((value >> (8 * i)) & 0xFF)

    def boolean(self, value):
        self.integer(1 if value else 0, 256)

    def raw(self, data):
        self.head += data

    def bytes(self):
        return bytes(self.head) + bytes(reversed(self.tail))


def audio_packet(seed, source, delta, channels, samples, trailing=0):
    seed.integer(1, 8)  # op: audio packet near the stream's count
    seed.integer(source, 4)
    seed.integer(delta + 4, 9)
    seed.integer(channels, 4)
    seed.integer(len(samples), 131)
    seed.integer(trailing, 4)
    seed.raw(b"".join(struct.pack("<f", s) for s in samples) + bytes(trailing))


def control(seed, source, code):
    seed.integer(3, 8)
    seed.integer(source, 4)
    seed.boolean(code is not None)
    if code is not None:
        seed.integer(code, 5)


def raw_datagram(seed, source, data):
    seed.integer(0, 8)
    seed.integer(source, 4)
    seed.integer(len(data), 2049)
    seed.raw(data)


def setup(seed, ring_log2, channels, running):
    seed.integer(ring_log2, 12)
    seed.integer(channels, 4)
    seed.boolean(running)


s = Seed()
setup(s, 10, 2, False)
raw_datagram(s, 1, b"\x00")  # a hole punch teaches the peer's NAT port
for i in range(4):
    audio_packet(s, 1, 0, 2, [0.25 * i, -0.25 * i] * 32)
write("receiver_datagrams", "stereo_stream_after_hole_punch", s.bytes())

s = Seed()
setup(s, 6, 1, False)
audio_packet(s, 0, 0, 2, [0.5, 0.25, -1.0])  # stereo into mono, odd sample dropped
audio_packet(s, 0, 3, 1, [0.1] * 64)  # a gap of 3, then mono
audio_packet(s, 0, -4, 1, [0.2] * 8)  # late
s.integer(5, 8)  # the callback plays some out
s.integer(40, 129)
audio_packet(s, 0, 0, 0, [0.3] * 100)  # channel byte 0 reads as mono; more than the ring holds
audio_packet(s, 2, 0, 1, [0.4])  # a stranger: stray
write("receiver_datagrams", "gaps_late_fold_and_overflow", s.bytes())

s = Seed()
setup(s, 8, 2, False)
control(s, 0, 1)
control(s, 0, 3)
control(s, 0, 2)
control(s, 0, None)
s.integer(7, 8)  # our own test starts
s.boolean(True)
control(s, 0, 1)
control(s, 0, 4)
write("receiver_datagrams", "control_codes", s.bytes())

s = Seed()
setup(s, 9, 1, False)
audio_packet(s, 0, 0, 1, [0.1] * 16)
s.integer(4, 8)  # retarget to the NAT port
s.integer(1, 4)
audio_packet(s, 3, 0, 1, [0.2] * 16)  # learned from a stranger before any audio
audio_packet(s, 1, 0, 1, [0.3] * 16)  # the retargeted address is now a stray
s.integer(6, 8)  # the session turns stereo
s.integer(2, 4)
audio_packet(s, 3, 0, 9, [0.5] * 20, trailing=3)
raw_datagram(s, 3, b"\xff\xff\xff\xff\x01\x02\x03")
raw_datagram(s, 3, struct.pack("<I", 0xFFFFFFF0) + b"\x02" + bytes(8))
write("receiver_datagrams", "retarget_and_learning", s.bytes())


# --- command_arguments: name selector, failure byte, argument text ---
names = ["list_audio_devices", "list_asio_drivers", "set_asio_driver", "set_buffer_mode", "set_channel_mode",
         "set_volume", "start_audio", "stop_audio", "get_meters", "net_status", "connect_peer",
         "prepare_auto_connect", "connect_discovered_peer", "disconnect_peer", "start_latency_test",
         "stop_latency_test", "latency_test_status", "test_network", "connect_signaling",
         "disconnect_signaling", "signaling_status", "build_info"]
arguments = {
    "set_asio_driver": '{"driver":"Dummy"}',
    "set_buffer_mode": '{"mode":"low_latency"}',
    "set_channel_mode": '{"stereo":true}',
    "set_volume": '{"volume":0.75}',
    "connect_peer": '{"peerIp":"192.0.2.1:30000","listenPort":40000}',
    "connect_discovered_peer": '{"peerEndpoint":"[2001:db8::1]:5000"}',
    "connect_signaling": '{"signalUrl":"ws://127.0.0.1:8080/ws","bandId":"b1","memberId":"m1",'
                         '"displayName":"Ana \\u00e9","publicEndpoint":"203.0.113.5:40000",'
                         '"localEndpoints":["192.168.1.20:40000"]}',
}
for index, name in enumerate(names):
    text = arguments.get(name, "{}")
    write("command_arguments", name, bytes([index, index % 2]) + text.encode())
# A name that is no command: selector 255, then the name up to a zero byte.
write("command_arguments", "unknown_name", bytes([255, 0]) + b"Net_status" + bytes([0]) + b"{}")
write("command_arguments", "mistyped_text", bytes([3, 0]) + b'{"mode":5}')
write("command_arguments", "mistyped_boolean", bytes([4, 0]) + b'{"stereo":"true"}')
write("command_arguments", "mistyped_driver", bytes([2, 0]) + b'{"driver":[]}')
write("command_arguments", "mistyped_list", bytes([18, 1]) +
      b'{"signalUrl":"","bandId":"","memberId":"","displayName":"\\ud83c\\udfb8","publicEndpoint":"",'
      b'"localEndpoints":["a",1]}')
write("command_arguments", "mistyped_object", bytes([3, 0]) + b'{"mode":{"a":[null,-1.5e-7]}}')
write("command_arguments", "mistyped_control_characters", bytes([5, 0]) + '{"volume":"\\u0000\\u0085\\t\u00e9\\\\"}'.encode())
write("command_arguments", "missing_and_mistyped",
      bytes([10, 0]) + b'{"peerIp":"1.2.3.4:5","listenPort":3.5,"listenPort":70000}')


# --- socket_address: texts ---
for i, text in enumerate(["192.168.1.20:50000", "0.0.0.0:0", "255.255.255.255:065535", "[2001:db8::1]:50000",
                          "[fe80::1%3]:50000", "[::ffff:192.0.2.1]:1", "[::]:0", "[1:2:3:4:5:6:7:8]:9",
                          "[1::2:3:4:5:6:7]:9", "[::1.2.3.4]:80", "[0:0:0:0:0:0:0:1%0]:1"]):
    write("socket_address", "seed%d" % (i + 1), text)
