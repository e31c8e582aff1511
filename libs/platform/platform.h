#pragma once
// How product code reaches Windows facilities: one abstract interface per facility (this folder),
// bundled in `Platform`. A program's main builds the bundle once (on this machine:
// host::make_platform() in libs/platform/host/machine.h) and hands each component the facilities
// it uses; tests hand in fakes of the same interfaces. The interfaces are thread-safe unless their
// header says otherwise, so the pointers may be shared freely between actors.

#include <memory>

namespace vexa::platform {

class FileSystem;
class KnownFolders;
class NamedPipes;
class Impersonation;
class Processes;
class DataProtection;
class Com;

struct Platform {
  std::shared_ptr<FileSystem> files;
  std::shared_ptr<KnownFolders> known_folders;
  std::shared_ptr<NamedPipes> pipes;
  std::shared_ptr<Impersonation> impersonation;
  std::shared_ptr<Processes> processes;
  std::shared_ptr<DataProtection> data_protection;
  std::shared_ptr<Com> com;
  // Further facilities (registry, service control manager, ...) join here as they are built.
};

}  // namespace vexa::platform
