#pragma once

#include <QString>

// Fixed prompt texts shared by the command-line agents' runtimes.
namespace AgentPromptTexts {
// The whole prompt body of a resumed agent session.
inline const QString continuation = QStringLiteral(
    "Continue la tâche interrompue dans cette même session. Relis les actions déjà faites et l'état actuel des "
    "fichiers avant d'agir. Ne répète pas une commande ou une modification ayant des effets externes sans avoir "
    "vérifié son résultat. Termine le travail demandé et donne la réponse finale.");

// Appended to prompts of turns that run on this machine.
inline const QString mediaLine = QStringLiteral(
    "\nPour afficher dans Zudev une image ou une vidéo locale que tu as trouvée sur ce Mac, ajoute dans ta réponse "
    "une ligne Markdown autonome `![description](<chemin du fichier>)`. Le chemin peut être absolu ou relatif au "
    "dossier de ce chat. Vérifie que le fichier existe et ne prétends pas afficher un média que tu n'as pas trouvé. "
    "Zudev montrera l'image ou un lecteur vidéo dans le chat.");
} // namespace AgentPromptTexts
