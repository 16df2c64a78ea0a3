#pragma once

#include <QObject>
#include <QString>

// A renderer's status source: it only emits. Emits on its renderer's thread (the
// GUI thread in the desktop viewer, so connections there are direct).
class RenderStatus : public QObject
{
  Q_OBJECT

public:
  explicit RenderStatus(QObject* parent = nullptr);
  ~RenderStatus() override;

signals:
  void RenderBegin();
  void RenderEnd();
  void PreRenderFrame();
  void PostRenderFrame();
  void RenderPause(bool Paused);
  void Resize();
  void LoadPreset(QString PresetName);
  // Every emitter passes all five strings; Icon is always empty.
  void StatisticChanged(const QString& Group,
                        const QString& Name,
                        const QString& Value,
                        const QString& Unit = QString(""),
                        const QString& Icon = QString(""));
};
