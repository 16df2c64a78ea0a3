/*
 * Hands the optional parent to QObject, which deletes its children with itself.
 */
#include "renderlib/core/RenderStatus.h"

RenderStatus::RenderStatus(QObject* parent)
  : QObject(parent)
{
}

RenderStatus::~RenderStatus() = default;
