/*
 * Runs lists of shared SSH configurations, given as JSON, through CloudSSHRoutes::reconcile and
 * checks its two results: the routes file and the machines in the model. The results live
 * differently: routes follow the latest list, while a machine stays after its route has gone. A
 * list holding one bad entry is refused whole, which leaves both the file and the machines as they
 * were.
 */
#include "runtime/Utilities.h"
#include "state/AppModelFixture.h"
#include "state/cloud/CloudSSHRoutesReconcile.h"

namespace {

const QString first = QStringLiteral("0F8FAD5B-D9CB-469F-A165-7A86B72C950E");
const QString second = QStringLiteral("11111111-2222-3333-4444-555555555555");

QList<CloudJSON::Object> configurations(const QByteArray& json)
{
    QList<CloudJSON::Object> objects;
    for (const CloudJSON& element : CloudJSON::read(json).arrayValue()) objects.append(element.objectValue());
    return objects;
}

// The machines made from shared configurations: "alias name directory".
QStringList cloudMachines(const AppModel& model)
{
    QStringList machines;
    // Hosts without an alias, or with one of another prefix, are left out, so the fixture's own
    // hosts do not disturb the comparison.
    for (const Host& host : model.hosts())
        if (host.sshAlias && host.sshAlias->startsWith(QStringLiteral("zudev-cloud-")))
            machines.append(*host.sshAlias + u' ' + host.name + u' ' + host.workDirectory);
    // Sorted by text, alias first, so the expected lists do not depend on the order of hosts().
    machines.sort();
    return machines;
}

class CloudSSHRoutesReconcileTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        makeModel(Options{.injectStore = true});
    }
    void reconcile(const QByteArray& json)
    {
        CloudSSHRoutes::reconcile(configurations(json), model(), cloudSSHRoutesPath());
    }
};

TEST_F(CloudSSHRoutesReconcileTest, SwitchedOnConfigurationsBecomeRoutesAndMachinesOnce)
{
    // Two of the five entries count. In the first, 2222.0 is a whole number and gives port 2222.
    // In the second, the username 7 is not text and is treated as absent. The text "true" does not
    // switch an entry on, and the last entry's bad id and port raise no error because it is not
    // switched on.
    const QByteArray shared = QStringLiteral(R"([
        {"id":"%1","label":"Prod","host":"prod.example","port":2222.0,"username":"u","proxyJump":"j",
         "enabledOnThisDevice":true},
        {"id":"%2","label":"Bac","host":"bac.example","port":22,"username":7,"enabledOnThisDevice":true},
        {"id":"22222222-2222-3333-4444-555555555555","label":"Texte","host":"x","port":22,"enabledOnThisDevice":"true"},
        {"id":"33333333-2222-3333-4444-555555555555","label":"Off","host":"x","port":22,"enabledOnThisDevice":false},
        {"id":"bad","port":"nothing checked when switched off"}
    ])").arg(first, second).toUtf8();
    reconcile(shared);
    EXPECT_EQ(CloudSSHRoutes::load(cloudSSHRoutesPath()),
              (QList<CloudSSHRoute>{{first, QStringLiteral("prod.example"), 2222, QStringLiteral("u"), QStringLiteral("j"), {}},
                                    {second, QStringLiteral("bac.example"), 22, {}, {}, {}}}));
    const QString prod = cloudSSHAlias(first);
    const QString bac = cloudSSHAlias(second);
    // The directory comes from the username: "u" gives /home/u, and no usable username gives
    // /home/coder.
    EXPECT_EQ(cloudMachines(model()), (QStringList{prod + QStringLiteral(" Prod /home/u"),
                                                   bac + QStringLiteral(" Bac /home/coder")}));
    const qsizetype machines = model().hosts().size();
    reconcile(shared);
    EXPECT_EQ(model().hosts().size(), machines) << "a machine is added once per alias";

    // ssh reaches the route's host, port, user and jump host through the machine's alias.
    const QStringList arguments = zudevSSHArguments(prod, QStringLiteral("true"), false, 8, false, false);
    EXPECT_TRUE(arguments.join(u' ').contains(QStringLiteral("ConnectTimeout=8 -p 2222 -l u -J j -o")))
        << arguments.join(u' ').toStdString();
    // The destination is the route's own host, not the alias, with the remote command after it.
    EXPECT_EQ(arguments.mid(arguments.size() - 2), (QStringList{QStringLiteral("prod.example"), QStringLiteral("true")}));

    // Switched off: the route goes, the machine stays.
    reconcile(QStringLiteral(R"([{"id":"%1","label":"Prod","host":"prod.example","port":2222,"enabledOnThisDevice":false}])")
                  .arg(first)
                  .toUtf8());
    // With no route left the file still exists and holds an empty array.
    EXPECT_EQ(Sandbox::readFile(cloudSSHRoutesPath()), "[]");
    EXPECT_EQ(model().hosts().size(), machines);
}

TEST_F(CloudSSHRoutesReconcileTest, OneBadConfigurationChangesNothing)
{
    reconcile(QStringLiteral(R"([{"id":"%1","label":"Prod","host":"prod.example","port":22,"enabledOnThisDevice":true}])")
                  .arg(first)
                  .toUtf8());
    // Taken after one accepted list, so the file holds a route and a wrongly emptied file would
    // show as a change.
    const QByteArray before = Sandbox::readFile(cloudSSHRoutesPath());
    const qsizetype machines = model().hosts().size();
    const QString good = QStringLiteral(R"({"id":"%1","label":"Bac","host":"bac","port":22,"enabledOnThisDevice":true})").arg(second);
    // Each entry breaks one rule. An empty username is refused, although a username that is not
    // text is ignored in the test above. The %2 entry takes the id of the good entry, so the two
    // clash within one list.
    const struct {
        const char* name;
        QString bad;
    } cases[] = {
        {"fractional port", R"({"id":"%1","label":"L","host":"h","port":22.5,"enabledOnThisDevice":true})"},
        {"port as text", R"({"id":"%1","label":"L","host":"h","port":"22","enabledOnThisDevice":true})"},
        {"port out of range", R"({"id":"%1","label":"L","host":"h","port":70000,"enabledOnThisDevice":true})"},
        {"no label", R"({"id":"%1","host":"h","port":22,"enabledOnThisDevice":true})"},
        {"empty user", R"({"id":"%1","label":"L","host":"h","port":22,"username":"","enabledOnThisDevice":true})"},
        {"peer with _", R"({"id":"%1","label":"L","host":"h","port":22,"netbirdPeer":"a_b","enabledOnThisDevice":true})"},
        {"same id in other case", R"({"id":"%2","label":"L","host":"h","port":22,"enabledOnThisDevice":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString bad = c.bad;
        bad.replace(QStringLiteral("%1"), QStringLiteral("44444444-2222-3333-4444-555555555555"))
            .replace(QStringLiteral("%2"), second.toLower());
        try {
            // The good entry comes first, so applying entries one by one before checking them all
            // would change the file.
            reconcile(('[' + good + u',' + bad + u']').toUtf8());
            ADD_FAILURE() << "accepted";
        } catch (const ZudevError& error) {
            EXPECT_EQ(error.errorDescription(), QStringLiteral("Alias SSH invalide."));
        }
        EXPECT_EQ(Sandbox::readFile(cloudSSHRoutesPath()), before);
        EXPECT_EQ(model().hosts().size(), machines);
    }
}

} // namespace
