#pragma once

#include <QQmlParserStatus>

// QML sets a new object's properties one by one: an object that rebuilds on each of them would
// do its work, and ask its caches, once per property with half its inputs. Through this gate it
// works once when QML is done; an object made from C++ is never held back.
class QmlCreationGate : public QQmlParserStatus {
public:
    void classBegin() override { m_creating = true; }
    void componentComplete() override
    {
        m_creating = false;
        created();
    }

protected:
    bool creating() const { return m_creating; }
    // Called once QML has set every initial property.
    virtual void created() = 0;

private:
    bool m_creating = false;
};
