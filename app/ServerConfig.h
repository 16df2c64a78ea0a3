#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// What the render server reads from its JSON configuration file.
struct ServerConfig
{
  // Only the low 16 bits reach the listening socket (70000 listens on 4464).
  int32_t port = 1235;
  // Volume paths to load ahead of time, in file order.
  QStringList preload;
  // Where and for whom the server listens ("host", "token", "insecure", "origins"); see
  // ServerOptions.
  QString host;
  QString token;
  bool insecure = false;
  QStringList origins;
  // Folders volume loads are limited to ("data"); hasData is false when the key is absent.
  bool hasData = false;
  QStringList data;
  // "idle_timeout_s": seconds a client may stay silent; 0 never closes it.
  int idleTimeoutS = 600;
  // "memory_mib": the memory budget of volumes and their GPU copies; 0 means three
  // quarters of physical memory.
  int64_t memoryMib = 0;
};

// Reads the configuration file at path. Never fails: an unopenable or non-JSON file
// is logged and yields the defaults; missing keys keep their defaults.
ServerConfig readConfig(const QString& path);

// Loads each existing path into the volume cache under its absolute path and uploads
// it once into the GPU image cache. Main thread, start-up context current. Missing
// or unreadable files are logged and skipped. Returns the absolute paths loaded.
QStringList preloadFiles(const QStringList& paths);
