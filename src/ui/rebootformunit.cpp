#include "rebootformunit.h"

#include "uifonts.h"

#include <QProgressBar>

namespace tessaro {

TRebootForm::TRebootForm(QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("RebootForm"));
    setWindowTitle(QStringLiteral("Перезагрузка..."));
    setFont(TahomaPointFont(8));
    resize(852, 69);
    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setGeometry(8, 24, 836, 17);
    Progress->setTextVisible(false);
    Progress->setRange(1, 450);
    Progress->setValue(1);
}

} // namespace tessaro
