/*
 * Turns the eight sequences of a well state into HDF5 variable-length views and back, and builds
 * the compound type that describes those views. A write needs the records packed first; a read
 * fills the views, which are then unpacked. Both directions and the type rely on one order of the
 * sequences, so a change to it must be made in forEachSequence and in the name list together.
 */
#include "wells/WellStateRecord.h"

#include <cstddef>
#include <type_traits>

#include "core/Logger.h"

// With 24-byte vectors the sum is 8 * 24 for the sequences, 96 unused and 8 * 16 for the views:
// 192 + 96 + 128 = 416.
static_assert(sizeof(WellStateRecord) == kWellStateSize, "a well-state element is 416 bytes");
static_assert(sizeof(hvl_t) == 16, "a variable-length view is a count and a pointer");

namespace {
// Offsets of views[0] taken from a live object: the record is not standard
// layout, so offsetof is not used.
size_t viewsOffset() {
  static const WellStateRecord probe;
  return static_cast<size_t>(reinterpret_cast<const unsigned char*>(&probe.views[0]) -
                             reinterpret_cast<const unsigned char*>(&probe));
}

template <class T>
void packOne(std::vector<T>& v, hvl_t& view) {
  view.len = v.size();
  if (!v.empty()) view.p = v.data();
}

template <class T>
void unpackOne(std::vector<T>& v, hvl_t& view) {
  const T* p = static_cast<const T*>(view.p);
  if (view.len > 0 && p)
    v.assign(p, p + view.len);
  else
    v.clear();
  // The count stays, so a second unpack without a new read finds a null pointer and empties the
  // sequence.
  view.p = nullptr;
}
}  // namespace

WellStateRecord::WellStateRecord(const WellStateRecord& o)
    : vPressures(o.vPressures),
      vTemperatures(o.vTemperatures),
      vZ(o.vZ),
      vPhaseRates(o.vPhaseRates),
      vPhaseRatesAtSC(o.vPhaseRatesAtSC),
      vAverageDensity(o.vAverageDensity),
      vIntData(o.vIntData),
      vDoubleData(o.vDoubleData) {}

WellStateRecord& WellStateRecord::operator=(const WellStateRecord& o) {
  if (this == &o) return *this;
  vPressures = o.vPressures;
  vTemperatures = o.vTemperatures;
  vZ = o.vZ;
  vPhaseRates = o.vPhaseRates;
  vPhaseRatesAtSC = o.vPhaseRatesAtSC;
  vAverageDensity = o.vAverageDensity;
  vIntData = o.vIntData;
  vDoubleData = o.vDoubleData;
  // The old views may point at buffers that the assignments above overwrote or released, so the
  // record has to be packed again before a write.
  for (hvl_t& v : views) v = hvl_t{};
  return *this;
}

bool WellStateRecord::empty() const {
  return vPressures.empty() && vTemperatures.empty() && vZ.empty() && vPhaseRates.empty() &&
         vPhaseRatesAtSC.empty() && vAverageDensity.empty() && vIntData.empty() && vDoubleData.empty();
}

namespace {
// Calls f(sequence, view) for the eight sequences in order.
template <class F>
void forEachSequence(WellStateRecord& r, F&& f) {
  f(r.vPressures, r.views[0]);
  f(r.vTemperatures, r.views[1]);
  f(r.vZ, r.views[2]);
  f(r.vPhaseRates, r.views[3]);
  f(r.vPhaseRatesAtSC, r.views[4]);
  f(r.vAverageDensity, r.views[5]);
  f(r.vIntData, r.views[6]);
  f(r.vDoubleData, r.views[7]);
}
}  // namespace

void packWellState(WellStateRecord& r) {
  forEachSequence(r, [](auto& v, hvl_t& view) { packOne(v, view); });
}

void unpackWellState(WellStateRecord& r) {
  forEachSequence(r, [](auto& v, hvl_t& view) { unpackOne(v, view); });
}

hid_t createWellStateType() {
  // Made once per run and shared by every compound built here.
  static const hid_t vlenDouble = H5Tvlen_create(H5T_NATIVE_DOUBLE);
  static const hid_t vlenInt = H5Tvlen_create(H5T_NATIVE_INT);
  static const char* names[8] = {"vPressures",      "vTemperatures",   "vZ",       "vPhaseRates",
                                 "vPhaseRatesAtSC", "vAverageDensity", "vIntData", "vDoubleData"};
  const size_t first = viewsOffset();
  const hid_t type = H5Tcreate(H5T_COMPOUND, kWellStateSize);
  bool ok = type >= 0 && vlenDouble >= 0 && vlenInt >= 0;
  // Member i lies 16 * i bytes behind the first view: with the views at 288, vIntData is at 288 +
  // 96 = 384. The first failed insert ends the loop.
  for (int i = 0; ok && i < 8; ++i)
    ok = H5Tinsert(type, names[i], first + static_cast<size_t>(i) * sizeof(hvl_t), i == 6 ? vlenInt : vlenDouble) >= 0;
  if (!ok) logMsg(0) << "Results file: could not build the well-state compound type\n";
  return type;
}
