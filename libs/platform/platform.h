#pragma once
// How product code reaches Windows facilities: one abstract interface per facility (this folder),
// bundled in `Platform`. A program's main builds the bundle once (on this machine:
// host::make_platform() in libs/platform/host/machine.h) and hands each component the facilities
// it uses; tests hand in fakes of the same interfaces. The interfaces are thread-safe unless their
// header says otherwise, so the pointers may be shared freely between actors.

#include <memory>

namespace vexa::platform {

class Drawing;
class FileSystem;
class KnownFolders;
class NamedPipes;
class Impersonation;
class Processes;
class DataProtection;
class Com;
class Registry;
class ServiceControlManager;
class ServiceDispatcher;
class ToastNotifier;
class TcpTable;
class CpuSets;
class EventTracing;
class FramePresents;
class Sockets;
class SingleInstance;
class UrlLauncher;
class Dialogs;
class UpdateInstaller;
class SystemInfo;
class PerfCounters;
class Volumes;
class StorageDevices;
class NetworkInterfaces;
class SensorLibraryLoader;
class CredentialStore;
class WmiLocator;
class SystemEnvironment;
class ProcessorInformation;
class SystemMetrics;
class IconResources;
class TopLevelWindows;
class PackageManager;
class ImageCodec;
class SystemRestore;
class TaskScheduler;
class FolderWalker;
class ThreadPriority;
class UpdateAgent;
class ShellIcons;
class FileVersions;
class JobObjects;
class FilteringEngine;
class IpHelper;
class Events;
class EventLog;
class WireGuardLibraryLoader;
class HostResolver;
class WindowManager;
class ShellSettings;
class PowerSchemes;
class DisplayConfig;
class Wlan;
class IndirectStrings;
class WindowSystem;

struct Platform {
  std::shared_ptr<FileSystem> files;
  std::shared_ptr<KnownFolders> known_folders;
  std::shared_ptr<NamedPipes> pipes;
  std::shared_ptr<Impersonation> impersonation;
  std::shared_ptr<Processes> processes;
  std::shared_ptr<DataProtection> data_protection;
  std::shared_ptr<Com> com;
  std::shared_ptr<Registry> registry;
  // The manager side (what sc.exe and the desktop program use) and the service side (what a
  // service program hands its main to).
  std::shared_ptr<ServiceControlManager> service_manager;
  std::shared_ptr<ServiceDispatcher> service_dispatcher;
  std::shared_ptr<ToastNotifier> toasts;
  std::shared_ptr<CpuSets> cpu_sets;
  std::shared_ptr<EventTracing> event_tracing;
  std::shared_ptr<FramePresents> frame_presents;  // the frame-capture kit's events
  std::shared_ptr<TcpTable> tcp_table;
  std::shared_ptr<Sockets> sockets;
  std::shared_ptr<SingleInstance> single_instance;
  std::shared_ptr<UrlLauncher> url_launcher;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<UpdateInstaller> update_installer;
  std::shared_ptr<SystemInfo> system_info;
  // Live counters and the sensor vendor's library (what the sensor worker reads).
  std::shared_ptr<PerfCounters> perf_counters;
  std::shared_ptr<Volumes> volumes;
  std::shared_ptr<StorageDevices> storage_devices;
  std::shared_ptr<NetworkInterfaces> network_interfaces;
  std::shared_ptr<SensorLibraryLoader> sensor_library;
  std::shared_ptr<CredentialStore> credentials;
  std::shared_ptr<WmiLocator> wmi;
  std::shared_ptr<SystemEnvironment> environment;   // variables, ANSI code page
  std::shared_ptr<ProcessorInformation> processor;  // CPUID and the core and cache records
  std::shared_ptr<SystemMetrics> system_metrics;
  // The icon resources of the program's own executable (none but what the program carries).
  std::shared_ptr<IconResources> icon_resources;
  std::shared_ptr<TopLevelWindows> top_level_windows;
  std::shared_ptr<PackageManager> packages;  // the current user's app packages
  std::shared_ptr<ImageCodec> images;        // picture decoding, encoding and scaling
  std::shared_ptr<SystemRestore> system_restore;
  std::shared_ptr<TaskScheduler> task_scheduler;
  std::shared_ptr<FolderWalker> folder_walker;
  std::shared_ptr<ThreadPriority> thread_priority;
  std::shared_ptr<UpdateAgent> windows_update;  // the Windows Update Agent
  std::shared_ptr<ShellIcons> shell_icons;      // file icons, image lists, icon bitmaps
  std::shared_ptr<FileVersions> file_versions;  // version-information blocks of files
  std::shared_ptr<JobObjects> job_objects;
  std::shared_ptr<FilteringEngine> filtering_engine;  // firewall sublayers, filters and callouts
  std::shared_ptr<IpHelper> ip_helper;                // adapters, addresses, routes and interface rows
  std::shared_ptr<Events> events;                     // kernel events and the wait on several
  std::shared_ptr<EventLog> event_log;                // the event log channels (clearing)
  std::shared_ptr<WireGuardLibraryLoader> wireguard;  // the tunnel driver library
  std::shared_ptr<HostResolver> resolver;             // host names to addresses
  // The session's windows as a watcher sees them: foreground, WinEvent hooks, message windows,
  // timers, session notifications and input desktops.
  std::shared_ptr<WindowManager> window_manager;
  std::shared_ptr<ShellSettings> shell_settings;      // system parameters, app bar, features, broadcasts
  std::shared_ptr<PowerSchemes> power;                // power schemes and their settings
  std::shared_ptr<DisplayConfig> displays;            // display paths, names, HDR state and modes
  std::shared_ptr<Wlan> wlan;                         // wireless interfaces and saved profiles
  std::shared_ptr<IndirectStrings> indirect_strings;  // indirect resource strings ("@...")
  // The program's own windows: classes, message queues, monitors and global hotkeys.
  std::shared_ptr<WindowSystem> window_system;
  // Off-screen bitmaps, fonts and text for layered windows.
  std::shared_ptr<Drawing> drawing;
  // Further facilities join here as they are built.
};

}  // namespace vexa::platform
