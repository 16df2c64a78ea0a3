/*
 * Constructor and destructor of a QObject that its Qt parent may own.
 */
#include "renderlib/Status.h"

CStatus::CStatus(QObject* parent)
  : QObject(parent)
{
}

CStatus::~CStatus() = default;
