// The documentation and new-workspace routes of the surface.
export { HelpDocs as HelpView } from '../../home/DocsViewer.tsx';
export { NewWorkspacePage } from '../../home/NewWorkspacePage.tsx';
