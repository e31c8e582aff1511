/*
 * Holds an event provider's manifest as a UTF-8 literal and hands it out as one block of UTF-16LE
 * bytes. The first call converts the text and puts a byte-order mark in front; later calls return
 * a view of the same bytes. Nothing here parses or checks the manifest, so a mistake in the text
 * shows only where the bytes are read.
 */
#include "libs/framecapture/display_driver_manifest.h"

#include <string_view>
#include <vector>

#include "libs/platform/utf16.h"

namespace vexa::framecapture {
namespace {

// The text must start right after the opening parenthesis, because XML allows nothing before its
// declaration. The declared UTF-16 holds for the converted bytes, not for this literal. Events
// refer to tasks, opcodes, channels and templates by name or id, so a rename has to be made at
// both ends. A template lists its payload fields in reading order: FlipNotify version 0 has two
// sets of numbered fields, 4 + 2 * 28 = 60 bytes, while version 1 has five arrays of two 64-bit
// values, 4 + 5 * 16 = 84 bytes.
constexpr std::string_view kManifest = R"(<?xml version="1.0" encoding="UTF-16"?>
<instrumentationManifest xmlns="http://schemas.microsoft.com/win/2004/08/events" xmlns:win="http://manifests.microsoft.com/win/2004/08/windows/events" xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <instrumentation>
    <events>
      <provider name="NVIDIA-DD-External" guid="{AE4F8626-8265-40D1-A70B-11B64240E8E9}" symbol="NVIDIA_DD_EXTERNAL" resourceFileName="nvdd-external.dll" messageFileName="nvdd-external.dll">
        <channels>
          <channel name="NVIDIA-DD-External/Admin" chid="Admin" symbol="NVIDIA_DD_EXTERNAL_ADMIN" type="Admin" enabled="false"/>
          <channel name="NVIDIA-DD-External/Operational" chid="Operational" symbol="NVIDIA_DD_EXTERNAL_OPERATIONAL" type="Operational" enabled="false"/>
          <channel name="NVIDIA-DD-External/Debug" chid="Debug" symbol="NVIDIA_DD_EXTERNAL_DEBUG" type="Debug" enabled="false"/>
          <channel name="NVIDIA-DD-External/Analytic" chid="Analytic" symbol="NVIDIA_DD_EXTERNAL_ANALYTIC" type="Analytic" enabled="false"/>
        </channels>
        <tasks>
          <task name="FlipRequest" value="1" symbol="TASK_FLIP_REQUEST"/>
          <task name="FlipNotify" value="2" symbol="TASK_FLIP_NOTIFY"/>
          <task name="FlipStart" value="3" symbol="TASK_FLIP_START"/>
        </tasks>
        <opcodes>
          <opcode name="Request" value="10" symbol="OPCODE_REQUEST"/>
          <opcode name="Notify" value="11" symbol="OPCODE_NOTIFY"/>
          <opcode name="Start" value="12" symbol="OPCODE_START"/>
        </opcodes>
        <templates>
          <template tid="FlipRequestArgs">
            <data name="presentId" inType="win:UInt64"/>
            <data name="token" inType="win:UInt32"/>
            <data name="delay" inType="win:UInt32"/>
            <data name="ts" inType="win:UInt64"/>
            <data name="head" inType="win:UInt32"/>
            <data name="vidPnSourceId" inType="win:UInt32"/>
            <data name="gpu" inType="win:UInt32"/>
            <data name="alloc" inType="win:UInt64" outType="win:HexInt64"/>
          </template>
          <template tid="FlipNotifyArgs_v0">
            <data name="head" inType="win:UInt32"/>
            <data name="presentId0" inType="win:UInt64"/>
            <data name="ts0" inType="win:UInt64"/>
            <data name="token0" inType="win:UInt32"/>
            <data name="count0" inType="win:UInt32"/>
            <data name="status0" inType="win:UInt32"/>
            <data name="presentId1" inType="win:UInt64"/>
            <data name="ts1" inType="win:UInt64"/>
            <data name="token1" inType="win:UInt32"/>
            <data name="count1" inType="win:UInt32"/>
            <data name="status1" inType="win:UInt32"/>
          </template>
          <template tid="FlipNotifyArgs">
            <data name="head" inType="win:UInt32"/>
            <data name="presentId" inType="win:UInt64" count="2"/>
            <data name="status" inType="win:UInt64" count="2"/>
            <data name="timestamp" inType="win:UInt64" count="2"/>
            <data name="flipToken" inType="win:UInt64" count="2"/>
            <data name="presentCount" inType="win:UInt64" count="2"/>
          </template>
          <template tid="FlipStartArgs">
            <data name="head" inType="win:UInt32"/>
            <data name="srcId" inType="win:UInt32"/>
            <data name="lineIntrId" inType="win:UInt32"/>
          </template>
        </templates>
        <events>
          <event value="1" version="0" level="win:Informational" task="FlipRequest" opcode="Request" channel="Analytic" template="FlipRequestArgs" symbol="FlipRequest"/>
          <event value="2" version="0" level="win:Informational" task="FlipNotify" opcode="Notify" channel="Analytic" template="FlipNotifyArgs_v0" symbol="FlipNotify_v0"/>
          <event value="2" version="1" level="win:Informational" task="FlipNotify" opcode="Notify" channel="Analytic" template="FlipNotifyArgs" symbol="FlipNotify"/>
          <event value="3" version="0" level="win:Informational" task="FlipStart" opcode="Start" channel="Analytic" template="FlipStartArgs" symbol="FlipStart"/>
        </events>
      </provider>
    </events>
  </instrumentation>
</instrumentationManifest>
)";

}  // namespace

// The view stays valid until static objects are destroyed at program exit. Concurrent first calls
// are fine: C++ lets one thread run the initializer while the others wait, and an initializer that
// throws is run again by the next call.
std::span<const std::uint8_t> display_driver_manifest() {
  // UTF-16LE with its byte-order mark, built once.
  static const std::vector<std::uint8_t> bytes = [] {
    // FF FE is the little-endian mark, so the block begins FF FE 3C 00, the mark and then '<'.
    std::vector<std::uint8_t> out{0xFF, 0xFE};
    const auto text = platform::utf8_to_utf16le(kManifest);
    // No terminator is appended; a reader has to go by the span's size.
    out.insert(out.end(), text.begin(), text.end());
    return out;
  }();
  return bytes;
}

}  // namespace vexa::framecapture
